/*
 * Turns the raw bytes of an i386 object file into an elf_object whose indexes and ranges later
 * code can use directly. read_elf_sections copies the header and sections, and read_elf_object
 * runs it first, then adds symbols and finally relocations, since each stage is checked against
 * the one before. The first failed check ends the parse with a message in error, and out may then
 * be partly filled. Section contents are copied, so the result does not depend on the input bytes
 * staying alive.
 */
#include "elf_object.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Comparing length with the space left avoids a sum that could wrap. With size 100 and offset 96,
// length 4 passes and 5 fails; offset 101 fails before the subtraction could underflow.
bool in_bounds(size_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

// The offset may point into the middle of a string, as ELF allows names to share tails: offset 2
// in "\0abc\0" gives "bc". An offset past the table gives an empty name, and a string without a
// NUL stops at the table's end.
std::string string_at(const std::vector<uint8_t> &table, uint32_t offset) {
  if (offset >= table.size()) return {};
  size_t end = offset;
  while (end < table.size() && table[end] != 0) ++end;
  return std::string(reinterpret_cast<const char *>(table.data()) + offset, end - offset);
}

}  // namespace

int elf_object::find_section(const std::string &name) const {
  // Index 0 is the null entry, so the search starts at 1; the first of several equal names wins.
  for (size_t i = 1; i < sections.size(); ++i)
    if (sections[i].name == name) return int(i);
  return -1;
}

int elf_object::find_symbol(const std::string &name) const {
  for (size_t i = 1; i < symbols.size(); ++i)
    if (symbols[i].name == name) return int(i);
  return -1;
}

bool read_elf_sections(const std::vector<uint8_t> &bytes, elf_object &out, std::string &error) {
  out = elf_object{};
  // The comma operator stores the message and then makes the return value false; the later checks
  // use the same form.
  if (bytes.size() < sizeof(Elf32_Ehdr)) return error = "file shorter than an ELF header", false;
  std::memcpy(&out.header, bytes.data(), sizeof out.header);
  const Elf32_Ehdr &eh = out.header;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return error = "no ELF magic", false;
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return error = "not a 32-bit little-endian ELF file", false;
  if (eh.e_type != ET_REL || eh.e_machine != EM_386) return error = "not an i386 relocatable object", false;
  if (eh.e_shentsize != sizeof(Elf32_Shdr) || eh.e_shnum == 0)
    return error = "bad section header entry size or count", false;
  if (!in_bounds(bytes.size(), eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr)))
    return error = "section header table outside the file", false;
  if (eh.e_shstrndx >= eh.e_shnum) return error = "bad section-name table index", false;
  out.image_size = eh.e_shoff + size_t(eh.e_shnum) * sizeof(Elf32_Shdr);

  out.sections.resize(eh.e_shnum);
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    elf_section &s = out.sections[i];
    std::memcpy(&s.header, bytes.data() + eh.e_shoff + i * sizeof(Elf32_Shdr), sizeof s.header);
    // These types occupy no file bytes, so their offset and size are not checked against the file
    // and data stays empty.
    if (s.header.sh_type == SHT_NOBITS || s.header.sh_type == SHT_NULL) continue;
    if (!in_bounds(bytes.size(), s.header.sh_offset, s.header.sh_size))
      return error = "section " + std::to_string(i) + " outside the file", false;
    s.data.assign(bytes.begin() + s.header.sh_offset, bytes.begin() + s.header.sh_offset + s.header.sh_size);
  }
  if (out.sections[0].header.sh_type != SHT_NULL) return error = "section 0 is not null", false;
  const elf_section &names = out.sections[eh.e_shstrndx];
  if (names.header.sh_type != SHT_STRTAB) return error = "section-name table is not a string table", false;
  // Names need a second pass because the string table may come after the sections it names.
  for (elf_section &s : out.sections) s.name = string_at(names.data, s.header.sh_name);
  return true;
}

bool read_elf_object(const std::vector<uint8_t> &bytes, elf_object &out, std::string &error) {
  if (!read_elf_sections(bytes, out, error)) return false;
  out.relocs.assign(out.sections.size(), {});
  out.reloc_section_of.assign(out.sections.size(), -1);
  int symtab = -1;
  // The symbol table is located before any relocation section is read, as it may stand at a higher
  // index than they do.
  for (size_t i = 1; i < out.sections.size(); ++i) {
    const Elf32_Shdr &h = out.sections[i].header;
    if (h.sh_type == SHT_RELA) return error = "RELA sections are not used on i386", false;
    if (h.sh_type == SHT_SYMTAB) {
      if (symtab >= 0) return error = "more than one symbol table", false;
      symtab = int(i);
    }
  }
  if (symtab < 0) return error = "no symbol table", false;
  const elf_section &st = out.sections[symtab];
  if (st.header.sh_entsize != sizeof(Elf32_Sym) || st.header.sh_link >= out.sections.size())
    return error = "bad symbol table", false;
  const std::vector<uint8_t> &strtab = out.sections[st.header.sh_link].data;
  size_t count = st.data.size() / sizeof(Elf32_Sym);
  // For a symbol table, sh_info is the index of the first symbol that is not local; locals come
  // before it.
  out.first_global = st.header.sh_info;
  out.symbols.resize(count);
  for (size_t i = 0; i < count; ++i) {
    elf_symbol &sym = out.symbols[i];
    std::memcpy(&sym.sym, st.data.data() + i * sizeof(Elf32_Sym), sizeof sym.sym);
    sym.name = string_at(strtab, sym.sym.st_name);
    uint16_t shndx = sym.sym.st_shndx;
    // Undefined symbols and reserved indexes, such as absolute or common ones, name no section to
    // check against.
    if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE) continue;
    if (shndx >= out.sections.size()) return error = "symbol " + sym.name + " in a missing section", false;
    const Elf32_Shdr &in = out.sections[shndx].header;
    // The header's size is used, not data.size(), so symbols in NOBITS sections pass. A zero-sized
    // symbol exactly at the section's end is also accepted.
    if (!in_bounds(in.sh_size, sym.sym.st_value, sym.sym.st_size))
      return error = "symbol " + sym.name + " runs past the end of its section " + out.sections[shndx].name,
             false;
  }

  for (size_t i = 1; i < out.sections.size(); ++i) {
    const elf_section &s = out.sections[i];
    if (s.header.sh_type != SHT_REL) continue;
    if (s.header.sh_entsize != sizeof(Elf32_Rel) || s.header.sh_info == 0 ||
        s.header.sh_info >= out.sections.size() || int(s.header.sh_link) != symtab)
      return error = "bad relocation section " + s.name, false;
    uint32_t target = s.header.sh_info;
    // reloc_section_of holds one index per patched section, so a second relocation section for the
    // same target is refused.
    if (out.reloc_section_of[target] >= 0)
      return error = "two relocation sections for " + out.sections[target].name, false;
    out.reloc_section_of[target] = int(i);
    const elf_section &patched = out.sections[target];
    for (size_t off = 0; off + sizeof(Elf32_Rel) <= s.data.size(); off += sizeof(Elf32_Rel)) {
      Elf32_Rel rel;
      std::memcpy(&rel, s.data.data() + off, sizeof rel);
      // r_info keeps the symbol index above the low eight bits and the type in them: 0x0502 is
      // symbol 5, type 2.
      elf_reloc r{rel.r_offset, ELF32_R_SYM(rel.r_info), ELF32_R_TYPE(rel.r_info)};
      if (r.symbol >= out.symbols.size())
        return error = "relocation against a missing symbol in " + s.name, false;
      // Every relocation must have four bytes of file data to patch, whatever its type. A NOBITS
      // target has none, so any relocation against it fails here.
      if (!in_bounds(patched.data.size(), r.offset, 4))
        return error = "relocation outside " + patched.name, false;
      out.relocs[target].push_back(r);
    }
  }
  return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened fails, while an empty one succeeds with no bytes.
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}
