/*
 * Collects sections and symbols by name and index, then serialises them as a 32-bit little-endian
 * x86 relocatable ELF image. write() works in passes because each needs the numbers of the one
 * before: section indices first, then symbol indices, then relocations, then file offsets, and the
 * ELF header last. It changes nothing in the object, so all renumbering lives in its local maps.
 */
#include "module_file_writer.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Copies the value's memory as it stands, so T must be a plain struct whose layout and byte order
// are those of the file.
template <typename T>
void append(std::vector<uint8_t> &out, const T &value) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// Returns the offset of the new string. Equal strings are not shared; each call appends its own
// copy.
uint32_t add_string(std::vector<uint8_t> &table, const std::string &text) {
  uint32_t at = uint32_t(table.size());
  table.insert(table.end(), text.begin(), text.end());
  table.push_back(0);
  return at;
}

}  // namespace

out_section *module_under_construction::find(const std::string &name) {
  for (out_section &s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

// Does not look for an existing section of that name. Names must be unique, since write() finds
// section indices and section symbols by name.
out_section &module_under_construction::add(const std::string &name, uint32_t type, uint32_t flags,
                                            uint32_t align, uint32_t entsize) {
  sections.push_back(out_section{name, type, flags, align, entsize, {}, 0, {}, 1});
  return sections.back();
}

// The returned index is what relocations store. It is not the index in the file, which write()
// assigns after sorting.
int module_under_construction::add_symbol(out_symbol symbol) {
  symbols.push_back(std::move(symbol));
  return int(symbols.size() - 1);
}

// Returns the first match, which may be a local or an undefined symbol; callers check what they
// got.
int module_under_construction::find_symbol(const std::string &name) const {
  for (size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i].name == name) return int(i);
  return -1;
}

std::vector<uint8_t> module_under_construction::write() const {
  // Section table: null, each content section followed by its relocations,
  // then the symbol table, its strings and the section names.
  struct entry {
    std::string name;
    Elf32_Shdr header;
    const out_section *content;  // null for generated tables
    std::vector<uint8_t> data;
  };
  // Entry 0 is the null section that ELF requires, so real indices start at 1.
  std::vector<entry> table(1);
  std::memset(&table[0].header, 0, sizeof(Elf32_Shdr));
  std::map<std::string, uint32_t> index_of;
  std::vector<std::pair<size_t, const out_section *>> rel_entries;
  for (const out_section &s : sections) {
    entry e{s.name, {}, &s, {}};
    std::memset(&e.header, 0, sizeof e.header);
    e.header.sh_type = s.type;
    e.header.sh_flags = s.flags;
    e.header.sh_addralign = s.align;
    e.header.sh_entsize = s.entsize;
    // A NOBITS section has no bytes to count, so its size is kept apart.
    e.header.sh_size = s.type == SHT_NOBITS ? s.nobits_size : uint32_t(s.data.size());
    index_of[s.name] = uint32_t(table.size());
    table.push_back(e);
    if (!s.relocs.empty()) {
      entry r{".rel" + s.name, {}, &s, {}};
      std::memset(&r.header, 0, sizeof r.header);
      r.header.sh_type = SHT_REL;
      r.header.sh_flags = SHF_INFO_LINK;
      r.header.sh_addralign = 4;
      r.header.sh_entsize = sizeof(Elf32_Rel);
      // sh_info names the section that the relocations apply to.
      r.header.sh_info = index_of[s.name];
      // Keeps an index, not a pointer, because table still grows and may move its entries.
      rel_entries.push_back({table.size(), &s});
      table.push_back(r);
    }
  }
  // These indices are fixed ahead of time, so the three tables must be pushed below in just this
  // order.
  const uint32_t symtab_index = uint32_t(table.size());
  const uint32_t strtab_index = symtab_index + 1;
  const uint32_t shstrtab_index = symtab_index + 2;

  // Symbols: null, section symbols, other locals, then globals by rank.
  std::vector<uint8_t> symtab, strtab(1, 0);
  std::vector<uint32_t> final_index(symbols.size());
  std::map<std::string, uint32_t> section_symbol;
  Elf32_Sym null_sym{};
  append(symtab, null_sym);
  uint32_t count = 1;
  // One symbol per section, the target of relocations whose symbol is -1.
  for (const out_section &s : sections) {
    Elf32_Sym sym{};
    sym.st_info = ELF32_ST_INFO(STB_LOCAL, STT_SECTION);
    sym.st_shndx = uint16_t(index_of[s.name]);
    append(symtab, sym);
    section_symbol[s.name] = count++;
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i].bind == STB_LOCAL) order.push_back(i);
  // ELF wants all locals before the first global, and .symtab's sh_info states the border. With 3
  // sections and 5 locals it is 1 + 3 + 5 = 9.
  const uint32_t first_global = count + uint32_t(order.size());
  std::vector<size_t> globals;
  for (size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i].bind != STB_LOCAL) globals.push_back(i);
  std::stable_sort(globals.begin(), globals.end(), [&](size_t a, size_t b) {
    return std::make_pair(symbols[a].rank, symbols[a].sub_rank) <
           std::make_pair(symbols[b].rank, symbols[b].sub_rank);
  });
  order.insert(order.end(), globals.begin(), globals.end());
  for (size_t i : order) {
    const out_symbol &s = symbols[i];
    Elf32_Sym sym{};
    sym.st_name = add_string(strtab, s.name);
    sym.st_value = s.value;
    sym.st_size = s.size;
    sym.st_info = ELF32_ST_INFO(s.bind, s.type);
    // at() throws for a symbol whose section was not added, rather than writing a wrong index.
    sym.st_shndx = s.section.empty() ? SHN_UNDEF : uint16_t(index_of.at(s.section));
    append(symtab, sym);
    final_index[i] = count++;
  }

  for (auto &[at, s] : rel_entries) {
    std::vector<uint8_t> &rel = table[at].data;
    for (const out_reloc &r : s->relocs) {
      // Translates creation-order indices to file indices, which is why the symbols must be
      // numbered before this loop.
      uint32_t sym = r.symbol < 0 ? section_symbol.at(r.section) : final_index[size_t(r.symbol)];
      Elf32_Rel entry_rel{r.offset, ELF32_R_INFO(sym, r.type)};
      append(rel, entry_rel);
    }
    table[at].header.sh_size = uint32_t(rel.size());
    table[at].header.sh_link = symtab_index;
  }

  entry symtab_entry{".symtab", {}, nullptr, symtab};
  std::memset(&symtab_entry.header, 0, sizeof(Elf32_Shdr));
  symtab_entry.header.sh_type = SHT_SYMTAB;
  symtab_entry.header.sh_addralign = 4;
  symtab_entry.header.sh_entsize = sizeof(Elf32_Sym);
  symtab_entry.header.sh_link = strtab_index;
  symtab_entry.header.sh_info = first_global;
  table.push_back(symtab_entry);
  entry strtab_entry{".strtab", {}, nullptr, strtab};
  std::memset(&strtab_entry.header, 0, sizeof(Elf32_Shdr));
  strtab_entry.header.sh_type = SHT_STRTAB;
  strtab_entry.header.sh_addralign = 1;
  table.push_back(strtab_entry);
  entry names{".shstrtab", {}, nullptr, {}};
  std::memset(&names.header, 0, sizeof(Elf32_Shdr));
  names.header.sh_type = SHT_STRTAB;
  names.header.sh_addralign = 1;
  table.push_back(names);
  std::vector<uint8_t> &shstrtab = table.back().data;
  shstrtab.push_back(0);
  // The name table is already in the list, so its own name is stored too. Only after this loop is
  // its size final.
  for (size_t i = 1; i < table.size(); ++i) table[i].header.sh_name = add_string(shstrtab, table[i].name);
  // Relocation entries also have content set, to the section they patch, but their bytes are in
  // data; hence the extra type test here and in place().
  for (entry &e : table)
    if (!e.content || e.header.sh_type == SHT_REL) e.header.sh_size = uint32_t(e.data.size());

  // File layout.
  std::vector<uint8_t> image(sizeof(Elf32_Ehdr), 0);
  auto place = [&](entry &e) {
    image.resize(align_up(image.size(), e.header.sh_addralign), 0);
    e.header.sh_offset = uint32_t(image.size());
    // A NOBITS section gets an aligned offset but takes no room in the file.
    if (e.header.sh_type == SHT_NOBITS) return;
    const std::vector<uint8_t> &bytes = e.content && e.header.sh_type != SHT_REL ? e.content->data : e.data;
    image.insert(image.end(), bytes.begin(), bytes.end());
  };
  // File order differs from header order: relocation bytes follow .strtab although their headers
  // stand next to their sections.
  for (size_t i = 1; i < table.size(); ++i)
    if (table[i].header.sh_type != SHT_REL && i != shstrtab_index) place(table[i]);
  for (auto &[at, s] : rel_entries) place(table[at]);
  place(table[shstrtab_index]);
  image.resize(align_up(image.size(), 4), 0);

  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_REL;
  eh.e_machine = EM_386;
  eh.e_version = EV_CURRENT;
  eh.e_shoff = uint32_t(image.size());
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  eh.e_shentsize = sizeof(Elf32_Shdr);
  eh.e_shnum = uint16_t(table.size());
  eh.e_shstrndx = uint16_t(shstrtab_index);
  // Fills the room reserved at the start of image, now that the offset of the section headers is
  // known.
  std::memcpy(image.data(), &eh, sizeof eh);
  for (const entry &e : table) append(image, e.header);
  return image;
}
