/*
 * Turns the raw bytes of a module file into a module_image whose pointers and indices have been
 * bounds-checked, and splits off the signature appended to the file. The trailer is split first;
 * check_elf_structure then resets the image and fills the section table, which
 * index_module_sections and index_version_lists read, in that order. Section bytes and the names
 * of sections and symbols point into the caller's buffer, so it must outlive the image; modinfo
 * keys and values are copies. The first failed check returns an image_check with the log text,
 * leaving the image only partly filled.
 */
#include "module_image.h"

#include <cstring>

#include <cerrno>
#include "module_records.h"

namespace {

// Subtracts from size instead of adding offset and length, so large values cannot wrap. With size
// 100, offset 90 and length 10 fit and length 11 does not; offset 101 fails before the subtraction
// could underflow.
bool fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// memcpy allows any alignment of p. The bytes are taken in host order, which on a little-endian
// host is the order of the file.
uint32_t load_le32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

image_check refuse(std::string text) { return image_check{-ENOEXEC, std::move(text)}; }

// Building a std::string from a null pointer is undefined, so a missing name becomes an empty one.
const char *or_unnamed(const char *name) { return name ? name : ""; }

// A NUL-terminated string at offset inside table, or null.
const char *string_in(const uint8_t *table, size_t size, uint32_t offset) {
  // A section without file bytes has a null table, and an offset equal to size is already outside.
  if (!table || offset >= size) return nullptr;
  // The search is limited to the rest of the table, so later strcmp and strlen calls on the result
  // stay inside it. In the 4-byte table "\0ab\0", offset 1 gives "ab" and offset 3 gives an empty
  // string.
  if (!std::memchr(table + offset, 0, size - offset)) return nullptr;
  return reinterpret_cast<const char *>(table + offset);
}

}  // namespace

// Works backwards from the end of the file: marker, descriptor, signature block, and what is left
// is the image.
int split_signature_trailer(const uint8_t *file, size_t size, signature_trailer &out, const char **reason) {
  // sizeof counts the literal's terminating NUL, which is not part of the marker in the file.
  constexpr size_t marker_size = sizeof(VOK_SIGNATURE_MARKER) - 1;
  auto bad = [&](const char *what) {
    if (reason) *reason = what;
    return -EBADMSG;
  };
  out = signature_trailer{};
  out.image_size = size;
  // The size test comes first so that the compared address cannot lie before the buffer. A file
  // without the marker keeps the defaults set above: unsigned, with the whole file as image.
  if (size <= marker_size || std::memcmp(file + size - marker_size, VOK_SIGNATURE_MARKER, marker_size) != 0)
    return 0;
  size_t rest = size - marker_size;
  if (rest < sizeof(module_signature)) return bad("no room for the 12-byte descriptor before the marker");
  module_signature desc;
  std::memcpy(&desc, file + rest - sizeof desc, sizeof desc);
  // The length is stored big-endian: bytes 00 00 01 F4 give 500. The casts keep the shift by 24
  // out of signed arithmetic.
  uint32_t sig_len = uint32_t(desc.sig_len_be[0]) << 24 | uint32_t(desc.sig_len_be[1]) << 16 |
                     uint32_t(desc.sig_len_be[2]) << 8 | desc.sig_len_be[3];
  size_t before = rest - sizeof desc;
  // Equality is refused too, because it would leave an empty image. The test also keeps the later
  // before - sig_len from wrapping.
  if (sig_len >= before) return bad("the descriptor's signature length leaves no image before the signature");
  // For another signature kind just the marker is cut off; the descriptor and what precedes it
  // stay in the image size. The length above has been checked by then all the same.
  if (desc.id_type != module_signature_pkcs7) {
    out.kind = trailer_kind::unsupported;
    out.image_size = rest;
    return 0;
  }
  if (desc.algo || desc.hash || desc.signer_len || desc.key_id_len)
    return bad("a PKCS#7 descriptor whose algorithm, hash, signer or key identifier byte is not zero");
  out.kind = trailer_kind::pkcs7;
  // With rest = 1000 the descriptor starts at 988, so a 400-byte signature gives an image of 588
  // bytes and a block at offset 588.
  out.image_size = before - sig_len;
  out.block = file + out.image_size;
  out.block_size = sig_len;
  return 0;
}

// Returns the first match and does not notice a second one; find_unique is for sections that must
// not repeat. Section 0 is the null section and is skipped.
int module_image::find_section(const char *wanted) const {
  for (size_t i = 1; i < sections.size(); ++i)
    if (std::strcmp(sections[i].name, wanted) == 0) return int(i);
  return -1;
}

// The pointer belongs to a string in modinfo_lines and is valid only while that vector is
// unchanged.
const char *module_image::modinfo_value(const char *key) const {
  for (const modinfo_line &line : modinfo_lines)
    if (line.key == key) return line.value.c_str();
  return nullptr;
}

std::vector<const char *> module_image::modinfo_values(const char *key) const {
  std::vector<const char *> values;
  for (const modinfo_line &line : modinfo_lines)
    if (line.key == key) values.push_back(line.value.c_str());
  return values;
}

// Takes two passes over the sections: the first checks bounds and sets bytes, the second resolves
// names. The name table is itself a section, so its own bounds must be known before a name is
// read.
image_check check_elf_structure(const uint8_t *image, size_t size, module_image &out) {
  out = module_image{};
  out.bytes = image;
  out.size = size;
  if (size < sizeof(Elf32_Ehdr)) return refuse("module: ELF header too short");
  Elf32_Ehdr eh;
  std::memcpy(&eh, image, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return refuse("module: no 32-bit little-endian ELF magic");
  if (eh.e_type != ET_REL) return refuse("module: ELF type is not relocatable");
  if (eh.e_machine != EM_386) return refuse("module: ELF machine is not i386");
  if (eh.e_shentsize != sizeof(Elf32_Shdr)) return refuse("module: bad section header entry size");
  // At least one section is required because sections[0] is read below without a further test. The
  // table size is computed in 64 bits so that it cannot wrap.
  if (eh.e_shnum == 0 || !fits(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr), size))
    return refuse("module: section header table outside the file");
  if (eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= eh.e_shnum)
    return refuse("module: bad section-name table index");

  out.sections.resize(eh.e_shnum);
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    image_section &s = out.sections[i];
    std::memcpy(&s.header, image + eh.e_shoff + i * sizeof(Elf32_Shdr), sizeof s.header);
    s.name = "";
    s.bytes = nullptr;
    if (i == 0) continue;
    // NOBITS sections occupy no file bytes, so their offset and size are not compared with the
    // file; lay_out limits the size later.
    if (s.header.sh_type == SHT_NOBITS) continue;
    if (!fits(s.header.sh_offset, s.header.sh_size, size))
      return refuse("module: section " + std::to_string(i) + " lies outside the file");
    s.bytes = image + s.header.sh_offset;
  }
  if (out.sections[0].header.sh_type != SHT_NULL) return refuse("module: section 0 is not null");

  const image_section &names = out.sections[eh.e_shstrndx];
  // The type test rules out NOBITS and index 0 was refused above, so names.bytes is not null here.
  // The final zero byte terminates the last name.
  if (names.header.sh_type != SHT_STRTAB || names.header.sh_size == 0 ||
      names.bytes[names.header.sh_size - 1] != 0)
    return refuse("module: bad section-name table");
  for (size_t i = 1; i < out.sections.size(); ++i) {
    image_section &s = out.sections[i];
    s.name = string_in(names.bytes, names.header.sh_size, s.header.sh_name);
    if (!s.name) return refuse("module: section " + std::to_string(i) + " has a bad name");
    uint32_t align = s.header.sh_addralign;
    // Zero for powers of two and for 0: 16 & 15 is 0, while 12 & 11 is 8 and is refused. lay_out
    // rounds with a mask that needs this.
    if ((s.header.sh_flags & SHF_ALLOC) && (align & (align - 1)) != 0)
      return refuse("module: section " + std::string(s.name) + " has a bad alignment");
  }
  return {};
}

namespace {

// Returns -1 for no match and -2 for more than one, so callers can treat both as a negative index.
int find_unique(const module_image &img, const char *name) {
  int found = -1;
  for (size_t i = 1; i < img.sections.size(); ++i) {
    if (std::strcmp(img.sections[i].name, name) != 0) continue;
    if (found >= 0) return -2;
    found = int(i);
  }
  return found;
}

// Splits each string at its first '=', so "parm=a=b" gives key "parm" and value "a=b". Strings
// without '=' are dropped, which also skips padding NULs. A last string without a NUL ends at the
// section's end.
void parse_modinfo(module_image &img) {
  const image_section &s = img.sections[img.modinfo];
  if (!s.bytes) return;
  const char *p = reinterpret_cast<const char *>(s.bytes);
  const char *end = p + s.header.sh_size;
  while (p < end) {
    const char *nul = static_cast<const char *>(std::memchr(p, 0, end - p));
    const char *line_end = nul ? nul : end;
    const char *eq = static_cast<const char *>(std::memchr(p, '=', line_end - p));
    if (eq) img.modinfo_lines.push_back({std::string(p, eq), std::string(eq + 1, line_end)});
    p = line_end + 1;
  }
}

image_check index_symbols(module_image &img) {
  const image_section &st = img.sections[img.symtab];
  if (st.header.sh_entsize != sizeof(Elf32_Sym) || !st.bytes)
    return refuse(std::string(or_unnamed(img.name())) + ": bad symbol table");
  if (st.header.sh_link == 0 || st.header.sh_link >= img.sections.size())
    return refuse(std::string(img.name()) + ": bad symbol string table");
  const image_section &strtab = img.sections[st.header.sh_link];
  if (strtab.header.sh_type != SHT_STRTAB || !strtab.bytes)
    return refuse(std::string(img.name()) + ": bad symbol string table");
  size_t count = st.header.sh_size / sizeof(Elf32_Sym);
  // sh_info is one past the last local symbol, so it may equal count.
  if (count == 0 || st.header.sh_info > count) return refuse(std::string(img.name()) + ": bad symbol table");
  img.symbols.resize(count);
  for (size_t i = 0; i < count; ++i) {
    image_symbol &sym = img.symbols[i];
    std::memcpy(&sym.sym, st.bytes + i * sizeof(Elf32_Sym), sizeof sym.sym);
    // Symbol 0 goes through this check as well, so the string table must hold a valid string at
    // its name offset.
    sym.name = string_in(strtab.bytes, strtab.header.sh_size, sym.sym.st_name);
    if (!sym.name)
      return refuse(std::string(img.name()) + ": symbol " + std::to_string(i) + " has a bad name");
    uint16_t shndx = sym.sym.st_shndx;
    // The three reserved values are not table indices; other values must be, because
    // resolve_symbols indexes section addresses with them unchecked.
    if (shndx != SHN_UNDEF && shndx != SHN_ABS && shndx != SHN_COMMON && shndx >= img.sections.size())
      return refuse(std::string(img.name()) + ": symbol " + sym.name + " in a missing section");
  }
  return {};
}

// Needs the symbols filled in, since each entry's symbol index is checked against them. The kept
// entries are what relocate applies without further bounds tests.
image_check index_relocations(module_image &img) {
  for (size_t i = 1; i < img.sections.size(); ++i) {
    const image_section &s = img.sections[i];
    if (s.header.sh_type == SHT_RELA)
      return refuse(std::string(img.name()) + ": RELA relocations are not used on i386");
    if (s.header.sh_type != SHT_REL) continue;
    uint32_t target = s.header.sh_info;
    // Symbol indices refer to the table named by sh_link, so it must be the one symbol table that
    // was indexed.
    if (s.header.sh_link != uint32_t(img.symtab) || target == 0 || target >= img.sections.size() ||
        s.header.sh_entsize != sizeof(Elf32_Rel))
      return refuse(std::string(img.name()) + ": bad relocation section " + s.name);
    const image_section &patched = img.sections[target];
    // Relocations of sections that are not loaded are not applied.
    if (!(patched.header.sh_flags & SHF_ALLOC)) continue;
    image_relocs relocs{target, {}};
    size_t count = s.header.sh_size / sizeof(Elf32_Rel);
    for (size_t k = 0; k < count; ++k) {
      Elf32_Rel rel;
      std::memcpy(&rel, s.bytes + k * sizeof rel, sizeof rel);
      image_reloc r{rel.r_offset, ELF32_R_SYM(rel.r_info), ELF32_R_TYPE(rel.r_info)};
      // A relocation patches 4 bytes: in a 16-byte section offset 12 is accepted and 13 refused. A
      // NOBITS target has no bytes holding an addend and is refused as well.
      if (r.symbol >= img.symbols.size() || !patched.bytes || !fits(r.offset, 4, patched.header.sh_size))
        return refuse(std::string(img.name()) + ": bad relocation in " + s.name);
      relocs.entries.push_back(r);
    }
    img.relocs.push_back(std::move(relocs));
  }
  return {};
}

}  // namespace

image_check index_module_sections(module_image &img, size_t record_size) {
  // A .modinfo without a name fails the same rule as a missing or doubled one.
  img.modinfo = find_unique(img, ".modinfo");
  // Parsed before the other sections because name() reads these lines and the later refusals put
  // the name in their text.
  if (img.modinfo >= 0) parse_modinfo(img);
  if (img.modinfo < 0 || !img.name()) return refuse("Only one .modinfo section must exist.");

  img.this_module = find_unique(img, ".vok.linkonce.this_module");
  if (img.this_module < 0 || img.sections[img.this_module].header.sh_size != record_size ||
      !(img.sections[img.this_module].header.sh_flags & SHF_ALLOC))
    return refuse("module " + std::string(img.name()) +
                  ": .vok.linkonce.this_module section size must match the kernel's built struct module "
                  "size at run time");

  // The first symbol table wins; the loop relies on symtab being -1 on entry.
  for (size_t i = 1; i < img.sections.size() && img.symtab < 0; ++i)
    if (img.sections[i].header.sh_type == SHT_SYMTAB) img.symtab = int(i);
  if (img.symtab < 0) return refuse(std::string(img.name()) + ": module has no symbols (stripped?)");
  // An image_check is true on success, so !c means a refusal.
  if (image_check c = index_symbols(img); !c) return c;
  return index_relocations(img);
}

image_check index_version_lists(module_image &img) {
  int versions = img.find_section("__versions");
  int names = img.find_section("__version_ext_names");
  int crcs = img.find_section("__version_ext_crcs");
  img.has_versions = versions >= 0;
  img.has_ext_names = names >= 0;
  img.has_ext_crcs = crcs >= 0;
  // A NOBITS section counts as present but yields no entries, which is why presence has its own
  // flags.
  if (versions >= 0 && img.sections[versions].bytes) {
    const image_section &s = img.sections[versions];
    for (size_t off = 0; off + sizeof(symbol_version) <= s.header.sh_size; off += sizeof(symbol_version)) {
      const uint8_t *rec = s.bytes + off;
      // The name follows the 4-byte checksum and must end inside its own record, not in the next
      // one.
      const char *name = string_in(rec + 4, sizeof(symbol_version) - 4, 0);
      if (!name) return refuse(std::string(img.name()) + ": unterminated name in __versions");
      img.versions.push_back({name, load_le32(rec)});
    }
  }
  if (names >= 0 && img.sections[names].bytes) {
    const image_section &s = img.sections[names];
    // Names vary in length, so the step is taken at the end of the body, past the name and its
    // NUL.
    for (size_t off = 0; off < s.header.sh_size;) {
      const char *name = string_in(s.bytes, s.header.sh_size, uint32_t(off));
      if (!name) return refuse(std::string(img.name()) + ": unterminated name in __version_ext_names");
      if (!*name) break;  // the closing NUL
      img.ext_names.push_back(name);
      off += std::strlen(name) + 1;
    }
  }
  if (crcs >= 0 && img.sections[crcs].bytes) {
    const image_section &s = img.sections[crcs];
    for (size_t off = 0; off + 4 <= s.header.sh_size; off += 4)
      img.ext_crcs.push_back(load_le32(s.bytes + off));
  }
  return {};
}
