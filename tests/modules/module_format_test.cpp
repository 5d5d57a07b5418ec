// Every built module file against the structure of the module format, and
// the fixture modules against the exact records their sources call for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "export_table.h"
#include "module_file_reader.h"
#include "module_records.h"

namespace {

// Parses every .ko file in MODULE_DIR and compares it with tables and fixed byte patterns, one
// check function per part of the format. The published checksums are gathered from all export
// tables first, because an importer's records are compared with them. For each file check_exports
// runs before check_symbols, to which it hands the exported names in source order. Further tests
// compare the delivered modules with the table of sections each must hold, and two fixtures with
// the exact records expected of them.
constexpr uint32_t A = SHF_ALLOC, W = SHF_WRITE, X = SHF_EXECINSTR, M = SHF_MERGE, S = SHF_STRINGS;
// As a row's alignment this means that no minimum is checked; the value must still be a power of
// two.
constexpr uint32_t as_needed = 0;

// The module files this build delivers; the rest in MODULE_DIR are test
// fixtures and stand-ins for sibling modules.
const std::set<std::string> deliverables = {
    "ringnic", "dummy",  "t1sport",   "core",    "psuwatch", "psumeter", "vrmwatch",  "dspglue", "chipmon",
    "imuquad", "imutwo", "codecwire", "ampside", "tzauth",   "ppidio",   "modemkick", "wordpack"};

// Which deliverables hold a section: all of them, only the named ones, or
// all but the named ones.
struct holders {
  // With all, the names are ignored; the other two rules read the same set in opposite senses.
  enum { all, only, all_but } rule;
  std::set<std::string> names;

  bool hold(const std::string &module) const {
    // The two comparisons must agree. Under only, a listed module gives true == true and holds the
    // section; under all_but, a listed one gives false == true and does not.
    return rule == all || (rule == only) == (names.count(module) > 0);
  }
};

const holders everyone = {holders::all, {}};
const holders exporters = {holders::only, {"ringnic", "core", "tzauth", "dspglue"}};
const holders with_init = {holders::all_but, {"ringnic", "tzauth"}};

// The present field is judged module by module for the deliverables. For the other built files it
// counts just where its rule is all, since the name lists do not speak of them.
struct format_row {
  const char *name;
  uint32_t type, flags, align, entsize;
  holders present;
};

// The format's section table, in section-table order.
const format_row format_table[] = {
    {"__ksymtab", SHT_PROGBITS, A, 8, 0, exporters},
    {"__kcrctab", SHT_PROGBITS, A, 4, 0, exporters},
    {"__jump_table", SHT_PROGBITS, W | A, 8, 0, {holders::only, {"ringnic"}}},
    {".text", SHT_PROGBITS, A | X, 16, 0, everyone},
    {".init.text", SHT_PROGBITS, A | X, 4, 0, with_init},
    {".exit.text", SHT_PROGBITS, A | X, 4, 0, with_init},
    {".bss", SHT_NOBITS, W | A, as_needed, 0, everyone},
    {".data", SHT_PROGBITS, W | A, as_needed, 0, everyone},
    {".exit.data", SHT_PROGBITS, W | A, 4, 0, with_init},
    {".init.data", SHT_PROGBITS, W | A, 4, 0, with_init},
    {".data..read_mostly", SHT_PROGBITS, W | A, 32, 0, {holders::only, {"dummy"}}},
    {"__dyndbg", SHT_PROGBITS, W | A, 8, 0, {holders::only, {"ringnic"}}},
    {".vok.linkonce.this_module", SHT_PROGBITS, W | A, 64, 0, everyone},
    {".rodata", SHT_PROGBITS, A, 32, 0, {holders::all_but, {"wordpack"}}},
    {"__mcount_loc", SHT_PROGBITS, A, 1, 0, everyone},
    {".modinfo", SHT_PROGBITS, A, 1, 0, everyone},
    {"__param", SHT_PROGBITS, A, 4, 0, {holders::only, {"ringnic", "dummy"}}},
    {".note.vok.property", SHT_NOTE, A, 4, 0, everyone},
    {".note.vok.build-id", SHT_NOTE, A, 4, 0, everyone},
    {".note.Varnu", SHT_NOTE, A, 4, 0, everyone},
    {"__ksymtab_strings", SHT_PROGBITS, A | M | S, 1, 1, exporters},
    {"__version_ext_names", SHT_PROGBITS, A, 32, 0, everyone},
    {"__version_ext_crcs", SHT_PROGBITS, A, 32, 0, everyone},
    {"__versions", SHT_PROGBITS, A, 32, 0, everyone},
    {".comment", SHT_PROGBITS, M | S, 1, 1, everyone},
    {".note.VOK-stack", SHT_PROGBITS, 0, 1, 0, everyone},
    {".symtab", SHT_SYMTAB, 0, 4, 16, everyone},
    {".strtab", SHT_STRTAB, 0, 1, 0, everyone},
    {".shstrtab", SHT_STRTAB, 0, 1, 0, everyone},
};

// Deliverables whose section the table aligns otherwise.
const std::map<std::pair<std::string, std::string>, uint32_t> align_exceptions = {
    {{"ppidio", ".text"}, 32},
    {{"tzauth", ".rodata"}, 4},
    {{"t1sport", ".rodata"}, 4},
    {{"ppidio", ".rodata"}, 1},
    {{"tzauth", "__version_ext_crcs"}, 4},
};

// Deliverables whose ".rodata" holds only strings (A, M, S).
const std::set<std::string> string_rodata = {"tzauth", "ppidio"};

// Relocation sections the table names as missing where their section has
// no relocated word.
const std::map<std::string, std::set<std::string>> missing_relocations = {
    {".rel.data", {"ringnic", "tzauth", "dummy"}},
    {".rel.rodata", {"tzauth", "psuwatch", "ppidio", "psumeter", "t1sport", "ampside"}},
    {".rel.vok.linkonce.this_module", {"ringnic", "tzauth"}},
    {".rel.init.data", {"ringnic", "tzauth"}},
    {".rel.exit.data", {"ringnic", "tzauth"}},
};

// The index doubles as the expected rank in the section table, which check_sections compares. -1
// means the format has no such section.
int table_position(const std::string &name) {
  for (size_t i = 0; i < std::size(format_table); ++i)
    if (name == format_table[i].name) return int(i);
  return -1;
}

// The dot after "vok" and the lower case leave .note.VOK-stack out, which has a fixed place and
// takes no part in the notes' variation.
bool is_note(const std::string &name) { return name.rfind(".note.vok.", 0) == 0 || name == ".note.Varnu"; }

std::vector<std::string> built_modules() {
  std::vector<std::string> paths;
  for (const auto &entry : std::filesystem::directory_iterator(MODULE_DIR))
    if (entry.path().extension() == ".ko") paths.push_back(entry.path().string());
  // A directory iterator gives no particular order; sorting makes the run and its messages
  // repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<export_row> table_of(const std::string &path) {
  std::vector<export_row> rows;
  std::string error;
  // A table that cannot be read counts as a failure, but the rows read so far are still returned.
  EXPECT_TRUE(load_export_table(path, rows, error)) << error;
  return rows;
}

// Checksums the importers must record: the body's and every module's.
std::map<std::string, uint32_t> published_checksums() {
  std::map<std::string, uint32_t> crcs;
  for (const export_row &r : table_of(BODY_EXPORTS)) crcs[r.name] = r.crc;
  for (const std::string &ko : built_modules()) {
    // Dropping ".ko" turns a.ko into a.exports. Each built module needs such a file, since
    // table_of reports one that cannot be read.
    std::string exports = ko.substr(0, ko.size() - 3) + ".exports";
    for (const export_row &r : table_of(exports)) crcs[r.name] = r.crc;
  }
  return crcs;
}

void check_header(const module_file &m) {
  const Elf32_Ehdr &h = m.elf.header;
  // The seven bytes given are followed by zeros up to EI_NIDENT, so the comparison also demands
  // that the rest of the identification is zero.
  const unsigned char ident[EI_NIDENT] = {0x7F, 'E', 'L', 'F', ELFCLASS32, ELFDATA2LSB, EV_CURRENT};
  EXPECT_EQ(0, std::memcmp(h.e_ident, ident, EI_NIDENT));
  EXPECT_EQ(h.e_type, ET_REL);
  EXPECT_EQ(h.e_machine, EM_386);
  EXPECT_EQ(h.e_version, uint32_t(EV_CURRENT));
  // A relocatable object has no entry point and no program headers, so these fields stay zero.
  EXPECT_EQ(h.e_entry, 0u);
  EXPECT_EQ(h.e_phoff, 0u);
  EXPECT_EQ(h.e_phentsize, 0);
  EXPECT_EQ(h.e_phnum, 0);
  EXPECT_EQ(h.e_flags, 0u);
  EXPECT_EQ(h.e_ehsize, 52);
  EXPECT_EQ(h.e_shentsize, 40);
  // The section name table has to be the last section, which check_layout relies on too.
  EXPECT_EQ(h.e_shstrndx, h.e_shnum - 1);
}

void check_sections(const module_file &m, const std::string &name) {
  const auto &secs = m.elf.sections;
  // Rank of the last section placed in the table's order; -1 lets any section come first.
  int last = -1;
  bool rodata = m.section(".rodata") != nullptr;
  bool exit_first = false;
  // Index 0 is ELF's reserved null section.
  for (size_t i = 1; i < secs.size(); ++i) {
    const elf_section &s = secs[i];
    const Elf32_Shdr &h = s.header;
    SCOPED_TRACE(s.name);
    EXPECT_EQ(h.sh_addr, 0u);
    if (h.sh_type == SHT_REL) {
      // A relocation section has to stand directly behind the section it patches, so its name, its
      // sh_info and its entries are all checked against index i - 1.
      const elf_section &patched = secs[i - 1];
      EXPECT_EQ(s.name, ".rel" + patched.name);
      EXPECT_EQ(h.sh_flags, uint32_t(SHF_INFO_LINK));
      EXPECT_EQ(h.sh_entsize, 8u);
      EXPECT_EQ(h.sh_addralign, 4u);
      EXPECT_EQ(h.sh_info, i - 1);
      EXPECT_EQ(secs[h.sh_link].name, ".symtab");
      EXPECT_FALSE(m.elf.relocs[i - 1].empty());
      for (const elf_reloc &r : m.elf.relocs[i - 1])
        EXPECT_TRUE(r.type == R_386_32 || r.type == R_386_PC32) << r.type;
      // Relocation sections have no row in the table, so they skip the checks below and leave the
      // order count alone.
      continue;
    }
    // A section has a relocation section exactly when it has relocated words; an empty one must
    // not be written.
    EXPECT_EQ(m.elf.reloc_section_of[i] >= 0, !m.elf.relocs[i].empty());
    int pos = table_position(s.name);
    // Fatal, because -1 would index outside the table on the next line.
    ASSERT_GE(pos, 0) << "section outside the format";
    const format_row &row = format_table[pos];
    EXPECT_EQ(h.sh_type, row.type);
    uint32_t flags = row.flags;
    // The tables say which deliverables have a .rodata of strings alone. Fixtures are not listed
    // there, so their own merge flag decides which set of flags is expected.
    bool strings = deliverables.count(name) ? string_rodata.count(name) > 0 : (h.sh_flags & SHF_MERGE) != 0;
    if (s.name == ".rodata" && strings) flags = A | M | S;
    EXPECT_EQ(h.sh_flags, flags);
    // A declared exception exactly; else the format's alignment, or more
    // where a piece of the section needs it.
    if (auto exception = align_exceptions.find({name, row.name}); exception != align_exceptions.end()) {
      EXPECT_EQ(h.sh_addralign, exception->second);
    } else if (row.align != as_needed) {
      EXPECT_GE(h.sh_addralign, row.align);
    }
    // A power of two has a single bit set: 32 & 31 is 0, while 24 & 23 leaves 16.
    EXPECT_TRUE(h.sh_addralign >= 1 && (h.sh_addralign & (h.sh_addralign - 1)) == 0);
    // Mergeable strings have entries of one byte. This also covers a .rodata of strings, whose row
    // says 0.
    EXPECT_EQ(h.sh_entsize, (flags & M) ? 1u : row.entsize);
    // The symbol table does use sh_link and sh_info; its link is checked at the end of this
    // function.
    if (h.sh_type != SHT_SYMTAB) {
      EXPECT_EQ(h.sh_link, 0u);
      EXPECT_EQ(h.sh_info, 0u);
    }
    // Order: the table's, but for the two known variations.
    if (s.name == ".exit.text" && !m.section(".init.text")) ADD_FAILURE() << "exit text without init text";
    // The first variation: exit text before init text. last stays at the rank of .text, so that
    // .init.text can still follow.
    if (s.name == ".exit.text" && last < table_position(".init.text")) {
      exit_first = true;
      EXPECT_EQ(last, table_position(".text"));
      continue;
    }
    if (s.name == ".init.text" && exit_first) {
      // Looks past the relocation section of .exit.text, if there is one, to make sure that the
      // two text sections are neighbours.
      EXPECT_EQ(secs[i - 1].header.sh_type == SHT_REL ? secs[i - 2].name : secs[i - 1].name, ".exit.text");
      // pos + 1 is the rank of .exit.text, which has already been passed, so whatever comes next
      // must rank above both.
      last = pos + 1;
      continue;
    }
    // The second variation: without .rodata the notes stand before the module record. last is left
    // unchanged, because raising it to a note's rank would make the record look out of order.
    if (is_note(s.name) && !rodata && last < table_position(".data..read_mostly")) {
      EXPECT_GE(last, table_position(".init.data"));
      continue;
    }
    // Strictly greater, so a section that appears twice fails here as well.
    EXPECT_GT(pos, last) << "out of order";
    last = pos;
  }
  // The init and exit text follow their definitions, whatever order the
  // compiler emits them in; only dummy defines its exit function first.
  EXPECT_EQ(exit_first, name == "dummy") << "init and exit text out of source order";
  for (const format_row &row : format_table)
    if (row.present.rule == holders::all) {
      EXPECT_TRUE(m.section(row.name)) << row.name << " missing";
    }
  // The three export sections come together or not at all.
  bool exports = m.section("__ksymtab");
  EXPECT_EQ(exports, m.section("__kcrctab") != nullptr);
  EXPECT_EQ(exports, m.section("__ksymtab_strings") != nullptr);
  // Init text, exit text and the two data sections that go with them also come together or not at
  // all.
  bool init = m.section(".init.text");
  EXPECT_EQ(init, m.section(".exit.text") != nullptr);
  EXPECT_EQ(init, m.section(".init.data") != nullptr);
  EXPECT_EQ(init, m.section(".exit.data") != nullptr);
  // The jump table serves the debug records, so neither appears without the other.
  EXPECT_EQ(m.section("__dyndbg") != nullptr, m.section("__jump_table") != nullptr);
  const elf_section *symtab = m.section(".symtab");
  ASSERT_TRUE(symtab);
  EXPECT_EQ(m.elf.sections[symtab->header.sh_link].name, ".strtab");
}

// Block, descriptor, marker; the generated key gives every module the same
// 721-byte trailer.
void check_trailer(const module_file &m) {
  // The marker and the descriptor take 40 bytes together. With fewer, the reads back from the end
  // would fall inside the image.
  ASSERT_GE(m.bytes.size(), m.elf.image_size + 40);
  size_t trailer = m.bytes.size() - m.elf.image_size;
  const uint8_t *end = m.bytes.data() + m.bytes.size();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(end - 28), 28), "~Module signature appended~\n");
  const uint8_t *d = end - 40;
  const uint8_t descriptor_head[8] = {0, 0, 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(d, descriptor_head, 8));
  // The length is stored high byte first: in a trailer of 721 bytes it is 681, stored as 00 00 02
  // A9.
  uint32_t length = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
  EXPECT_EQ(trailer, length + 40u);
  EXPECT_EQ(m.bytes[m.elf.image_size], 0x30) << "block is not a DER sequence";
#ifdef GENERATED_SIGNING_KEY
  // The size depends on the key and certificate used, so it is fixed just for the generated key.
  EXPECT_EQ(trailer, 721u);
#endif
}

void check_layout(const module_file &m) {
  const auto &secs = m.elf.sections;
  size_t at = sizeof(Elf32_Ehdr);
  // Each section begins at the end of the one before, rounded up to its alignment: from 53 with
  // alignment 16 it begins at 64. Taking the maximum with 1 avoids a division by zero.
  auto expect_next = [&](const elf_section &s) {
    uint32_t align = std::max<uint32_t>(1, s.header.sh_addralign);
    size_t expected = (at + align - 1) / align * align;
    EXPECT_EQ(s.header.sh_offset, expected) << s.name << " not where the layout puts it";
    // Goes on from the offset actually found, so one misplaced section is not reported again for
    // those behind it. SHT_NOBITS has a size but no bytes in the file.
    at = s.header.sh_offset + (s.header.sh_type == SHT_NOBITS ? 0 : s.header.sh_size);
  };
  // The bytes are not in the order of the headers: the contents come first, then all relocation
  // sections, then the section names. Hence three passes over the same list.
  for (size_t i = 1; i + 1 < secs.size(); ++i)
    if (secs[i].header.sh_type != SHT_REL) expect_next(secs[i]);
  for (size_t i = 1; i < secs.size(); ++i)
    if (secs[i].header.sh_type == SHT_REL) expect_next(secs[i]);
  expect_next(secs.back());
  // The section header table begins at the next multiple of 4 after the names.
  EXPECT_EQ(m.elf.header.e_shoff, (at + 3) / 4 * 4);
  check_trailer(m);
}

void check_symbols(const module_file &m, const std::vector<std::string> &exported) {
  const auto &syms = m.elf.symbols;
  ASSERT_GT(syms.size(), 1u);
  // Symbol 0 is ELF's null entry. The loop below leaves i at the first symbol that is not a
  // section symbol, so i - 1 is their number.
  size_t i = 1;
  while (i < syms.size() && ELF32_ST_TYPE(syms[i].sym.st_info) == STT_SECTION) ++i;
  // Symbol, string and relocation tables get no section symbol, so they are left out of the count.
  size_t content_sections = 0;
  for (const elf_section &s : m.elf.sections)
    if (s.header.sh_type == SHT_PROGBITS || s.header.sh_type == SHT_NOBITS || s.header.sh_type == SHT_NOTE)
      ++content_sections;
  EXPECT_EQ(i - 1, content_sections) << "one section symbol per section, first";
  for (; i < m.elf.first_global; ++i) {
    EXPECT_EQ(ELF32_ST_BIND(syms[i].sym.st_info), STB_LOCAL) << syms[i].name;
    uint8_t type = ELF32_ST_TYPE(syms[i].sym.st_info);
    EXPECT_TRUE(type == STT_FUNC || type == STT_OBJECT || type == STT_NOTYPE) << syms[i].name;
  }
  // Searching backwards from position 0 tests for a prefix; "_Z" begins a mangled C++ name.
  for (const elf_symbol &s : syms) EXPECT_NE(s.name.rfind("_Z", 0), 0u) << "C++ name " << s.name;
  std::vector<std::string> globals;
  for (size_t g = m.elf.first_global; g < syms.size(); ++g) {
    EXPECT_NE(ELF32_ST_BIND(syms[g].sym.st_info), STB_LOCAL);
    globals.push_back(syms[g].name);
  }
  ASSERT_FALSE(globals.empty());
  EXPECT_EQ(globals[0], "__this_module");
  // The module record's symbol comes first among the globals, so it sits at first_global itself.
  const elf_symbol &self = syms[m.elf.first_global];
  EXPECT_EQ(self.sym.st_size, 768u);
  EXPECT_EQ(ELF32_ST_TYPE(self.sym.st_info), STT_OBJECT);
  EXPECT_EQ(m.elf.sections[self.sym.st_shndx].name, ".vok.linkonce.this_module");
  // Counts the globals accounted for so far: the record, then perhaps init and cleanup, then the
  // exports. What lies beyond is checked in the last loop.
  size_t g = 1;
  if (m.section(".init.text")) {
    ASSERT_GE(globals.size(), 3u);
    EXPECT_EQ(globals[1], "init_module");
    EXPECT_EQ(globals[2], "cleanup_module");
    g = 3;
    for (auto [name, section] : {std::pair{"init_module", ".init.text"}, {"cleanup_module", ".exit.text"}}) {
      const elf_symbol *alias = m.symbol(name);
      ASSERT_TRUE(alias);
      EXPECT_EQ(m.elf.sections[alias->sym.st_shndx].name, section);
      // init_module and cleanup_module are second names for local functions, so a local symbol
      // must share the section, address and size of each.
      bool twin = false;
      for (size_t l = 1; l < m.elf.first_global; ++l)
        twin |= syms[l].sym.st_shndx == alias->sym.st_shndx && syms[l].sym.st_value == alias->sym.st_value &&
                syms[l].sym.st_size == alias->sym.st_size && ELF32_ST_TYPE(syms[l].sym.st_info) == STT_FUNC;
      EXPECT_TRUE(twin) << name << " has no local function of the same address and size";
    }
  }
  for (const std::string &e : exported) {
    ASSERT_LT(g, globals.size());
    // Exports have to appear in the order of the .exports file, not in the sorted order of
    // __ksymtab.
    EXPECT_EQ(globals[g++], e);
  }
  bool undefined_seen = false;
  // After the exports, remaining defined globals may come, but once an undefined symbol has been
  // seen, all that follow must be undefined too.
  for (size_t k = m.elf.first_global + g; k < syms.size(); ++k) {
    bool undefined = syms[k].sym.st_shndx == SHN_UNDEF;
    EXPECT_TRUE(undefined || !undefined_seen) << "imports come last: " << syms[k].name;
    undefined_seen |= undefined;
  }
}

// Generated names: one per .modinfo line and per kernel note; marked
// tables under the module's name and a known bus.
void check_generated_names(const module_file &m, const std::string &name) {
  // Two sets of offsets in .modinfo: where its lines begin, and where a generated symbol points.
  // They must be equal, so a line without a name and a name inside a line both fail.
  std::set<uint32_t> line_starts, named_lines;
  const std::vector<uint8_t> &info = m.section(".modinfo")->data;
  for (size_t at = 0; at < info.size();
       at += std::strlen(reinterpret_cast<const char *>(info.data()) + at) + 1)
    line_starts.insert(uint32_t(at));
  int notes = 0;
  const std::string table_prefix = "__mod_device_table__kmod_" + name + "__";
  const std::set<std::string> buses = {"i2c", "spi", "of", "acpi", "pci", "mdio"};
  for (const elf_symbol &s : m.elf.symbols) {
    // Reserved section indices such as SHN_ABS lie beyond the section list and get an empty name
    // instead of a read out of range.
    std::string section = s.sym.st_shndx < m.elf.sections.size() ? m.elf.sections[s.sym.st_shndx].name : "";
    bool object = ELF32_ST_TYPE(s.sym.st_info) == STT_OBJECT && ELF32_ST_BIND(s.sym.st_info) == STB_LOCAL;
    if (s.name.rfind("__UNIQUE_ID_modinfo_", 0) == 0) {
      EXPECT_TRUE(object && section == ".modinfo") << s.name;
      named_lines.insert(s.sym.st_value);
    }
    if (s.name.rfind("__UNIQUE_ID_note_", 0) == 0) {
      EXPECT_TRUE(object && section == ".note.Varnu") << s.name;
      ++notes;
    }
    if (s.name.rfind("__mod_device_table__", 0) == 0) {
      ASSERT_EQ(s.name.rfind(table_prefix, 0), 0u) << s.name;
      // The bus is what stands between the prefix and the next double underscore: "of" in
      // __mod_device_table__kmod_fixture_exporter__of__fixture_of_table.
      std::string bus =
          s.name.substr(table_prefix.size(), s.name.find("__", table_prefix.size()) - table_prefix.size());
      EXPECT_TRUE(buses.count(bus)) << s.name;
      EXPECT_TRUE(object) << s.name;
    }
  }
  EXPECT_EQ(named_lines, line_starts);
  EXPECT_EQ(notes, 2);
}

void check_record(const module_file &m, const std::string &name) {
  const elf_section *rec = m.section(".vok.linkonce.this_module");
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->data.size(), 768u);
  // In the file the record is zero except for the module's name from byte 12 on. The function
  // addresses are left to relocations, so their words are zero as well.
  std::vector<uint8_t> expected(768, 0);
  std::memcpy(expected.data() + 12, name.data(), name.size());
  EXPECT_EQ(rec->data, expected);
  std::vector<std::pair<uint32_t, std::string>> relocs;
  for (const elf_reloc &r : m.relocs(".vok.linkonce.this_module")) {
    EXPECT_EQ(r.type, uint32_t(R_386_32));
    relocs.push_back({r.offset, m.elf.symbols[r.symbol].name});
  }
  if (m.section(".init.text")) {
    // Compared as an ordered list, so an additional relocation or a changed order fails too.
    std::vector<std::pair<uint32_t, std::string>> want = {{0xC4, "init_module"}, {0x2B8, "cleanup_module"}};
    EXPECT_EQ(relocs, want);
    // Each of these data sections is a single 4-byte word, zero in the file and filled by one
    // relocation to its function.
    for (auto [section, target] :
         {std::pair{".init.data", "init_module"}, {".exit.data", "cleanup_module"}}) {
      const elf_section *word = m.section(section);
      ASSERT_TRUE(word);
      EXPECT_EQ(word->data, std::vector<uint8_t>(4, 0));
      ASSERT_EQ(m.relocs(section).size(), 1u);
      EXPECT_EQ(m.elf.symbols[m.relocs(section)[0].symbol].name, target);
    }
  } else {
    EXPECT_TRUE(relocs.empty());
  }
}

void check_modinfo(const module_file &m, const std::string &name) {
  std::vector<std::string> lines = m.strings(".modinfo");
  // The srcversion line divides the section: the lines from the source stand before it, the
  // generated ones after it.
  auto tail = std::find_if(lines.begin(), lines.end(),
                           [](const std::string &l) { return l.rfind("srcversion=", 0) == 0; });
  ASSERT_NE(tail, lines.end()) << "no srcversion";
  const std::set<std::string> source_keys = {"description", "author",   "alias",
                                             "parm",        "parmtype", "import_ns"};
  for (auto l = lines.begin(); l != tail; ++l)
    EXPECT_TRUE(source_keys.count(l->substr(0, l->find('=')))) << *l;
  // "srcversion=" has 11 characters, so this leaves the value alone.
  std::string version = tail->substr(11);
  EXPECT_EQ(version.size(), 23u);
  EXPECT_EQ(version.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  ++tail;
  while (tail != lines.end() && tail->rfind("alias=", 0) == 0) ++tail;
  std::vector<std::string> rest(tail, lines.end());
  // Behind the generated aliases exactly five lines must remain, in fixed order. The fatal check
  // protects the indexing below.
  ASSERT_EQ(rest.size(), 5u);
  EXPECT_EQ(rest[0].rfind("depends=", 0), 0u);
  EXPECT_EQ(rest[1], "intree=Y");
  EXPECT_EQ(rest[2], "name=" + name);
  EXPECT_EQ(rest[3], "retpoline=Y");
  EXPECT_EQ(rest[4], "vermagic=" VOK_VERMAGIC);
  // strings() drops a tail without a NUL, so the termination has to be checked on the raw bytes.
  EXPECT_EQ(m.section(".modinfo")->data.back(), 0) << "last line not terminated";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 0) << "gap between lines";
}

void check_versions(const module_file &m, const std::map<std::string, uint32_t> &published) {
  const elf_section *records = m.section("__versions");
  ASSERT_TRUE(records);
  // A rest would mean a broken last record, and the loop below would copy past the end of the
  // section.
  ASSERT_EQ(records->data.size() % sizeof(symbol_version), 0u);
  std::vector<std::string> names;
  std::vector<uint32_t> crcs;
  for (size_t at = 0; at < records->data.size(); at += sizeof(symbol_version)) {
    symbol_version v;
    std::memcpy(&v, records->data.data() + at, sizeof v);
    std::string n(v.name, strnlen(v.name, sizeof v.name));
    // The name must be shorter than its field, so that at least one NUL ends it.
    ASSERT_LT(n.size(), sizeof v.name);
    for (size_t k = n.size(); k < sizeof v.name; ++k) EXPECT_EQ(v.name[k], 0) << "record not zero-filled";
    names.push_back(n);
    crcs.push_back(v.crc);
    auto p = published.find(n);
    // A name that nobody publishes stops the check here, before the iterator is read.
    ASSERT_NE(p, published.end()) << n << " published by no exporter";
    EXPECT_EQ(v.crc, p->second) << n;
  }
  ASSERT_FALSE(names.empty());
  // The layout record has to close the list.
  EXPECT_EQ(names.back(), "module_layout");
  std::vector<uint8_t> ext_names;
  for (const std::string &n : names) ext_names.insert(ext_names.end(), n.begin(), n.end() + 1);
  // The expected bytes are the same names in the same order, each with its NUL, and one further
  // NUL at the end of the list.
  ext_names.push_back(0);
  EXPECT_EQ(m.section("__version_ext_names")->data, ext_names);
  // Checksum k of the extended list takes bytes 4k to 4k + 3, in step with name k.
  std::vector<uint8_t> ext_crcs(crcs.size() * 4);
  for (size_t k = 0; k < crcs.size(); ++k) store_u32(ext_crcs, 4 * k, crcs[k]);
  EXPECT_EQ(m.section("__version_ext_crcs")->data, ext_crcs);
  std::set<std::string> undefined;
  for (const elf_symbol &s : m.elf.symbols)
    if (s.sym.st_shndx == SHN_UNDEF && !s.name.empty()) undefined.insert(s.name);
  // module_layout is recorded although no undefined symbol asks for it, so it is added by hand.
  undefined.insert("module_layout");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), undefined);
  // Sets hide repetitions, so the counts are compared as well to rule out a name recorded twice.
  EXPECT_EQ(names.size(), undefined.size()) << "one record per import";
}

// Gives the exported names in source order (the string order).
void check_exports(const module_file &m, const std::string &name, std::vector<std::string> &exported) {
  const elf_section *table = m.section("__ksymtab");
  // A module that exports nothing leaves the exported list empty, which check_symbols takes to
  // mean no exported globals.
  if (!table) return;
  std::vector<export_row> rows = table_of(std::string(MODULE_DIR) + "/" + name + ".exports");
  std::map<std::string, export_row> by_name;
  // The rows go into the map for lookup by name, and into the list to keep their source order.
  for (const export_row &r : rows) by_name[r.name] = r, exported.push_back(r.name);
  size_t count = table->data.size() / sizeof(ksymtab_entry);
  EXPECT_EQ(table->data.size(), count * sizeof(ksymtab_entry));
  EXPECT_EQ(count, rows.size());
  // The words are zero in the file; what they refer to is told by the relocations alone.
  EXPECT_EQ(table->data, std::vector<uint8_t>(table->data.size(), 0));
  const std::vector<elf_reloc> &relocs = m.relocs("__ksymtab");
  EXPECT_EQ(relocs.size(), 3 * count);
  const elf_section *crcs = m.section("__kcrctab");
  EXPECT_EQ(crcs->data.size(), 4 * count);
  EXPECT_TRUE(m.relocs("__kcrctab").empty());
  std::string previous;
  // The second condition keeps the reads in range when relocations are missing, which the count
  // above has already reported.
  for (size_t k = 0; k < count && 3 * k + 2 < relocs.size(); ++k) {
    std::string target[3];
    for (int w = 0; w < 3; ++w) {
      const elf_reloc &r = relocs[3 * k + w];
      // Three words of 4 bytes make an entry of 12, so word 1 of entry 2 is expected at offset 28.
      EXPECT_EQ(r.offset, 12 * k + 4 * w);
      EXPECT_EQ(r.type, uint32_t(R_386_PC32));
      target[w] = m.elf.symbols[r.symbol].name;
    }
    SCOPED_TRACE(target[0]);
    // Strictly ascending, so the same export listed twice fails as well.
    EXPECT_LT(previous, target[0]) << "__ksymtab not sorted by name";
    previous = target[0];
    EXPECT_EQ(target[1], "__kstrtab_" + target[0]);
    EXPECT_EQ(target[2], "__kstrtabns_" + target[0]);
    // Fatal, because looking up an unknown name with [] would insert an empty row and compare with
    // that.
    ASSERT_TRUE(by_name.count(target[0]));
    const export_row &row = by_name[target[0]];
    // Checksum k belongs to entry k of __ksymtab, so the checksums follow the sorted order too.
    EXPECT_EQ(load_u32(crcs->data, 4 * k), export_checksum(row.name, row.kind));
    const elf_symbol *name_sym = m.symbol(target[1]);
    const elf_symbol *ns_sym = m.symbol(target[2]);
    ASSERT_TRUE(name_sym && ns_sym);
    const std::vector<uint8_t> &strings = m.section("__ksymtab_strings")->data;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(strings.data()) + name_sym->sym.st_value), row.name);
    // The namespace string follows the NUL of its name directly: with fixture_scale (13
    // characters) at offset 0 it begins at 14.
    EXPECT_EQ(ns_sym->sym.st_value, name_sym->sym.st_value + row.name.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(strings.data()) + ns_sym->sym.st_value),
              row.name_space);
  }
}

void check_params(const module_file &m) {
  const elf_section *params = m.section("__param");
  if (!params) return;
  ASSERT_EQ(params->data.size() % sizeof(kernel_param), 0u);
  // Maps the offset of each relocated word to the symbol it refers to, so the loop can ask for the
  // words of one record.
  std::map<uint32_t, std::string> targets;
  for (const elf_reloc &r : m.relocs("__param")) {
    EXPECT_EQ(r.type, uint32_t(R_386_32));
    targets[r.offset] = m.elf.symbols[r.symbol].name;
  }
  std::vector<std::string> info = m.strings(".modinfo");
  for (uint32_t at = 0; at < params->data.size(); at += sizeof(kernel_param)) {
    // Offsets are counted from the start of the record. The words at 4, 8 and 16 are addresses and
    // are filled by relocations, so the check looks at the symbols and not at the bytes.
    EXPECT_EQ(targets[at + 4], "__this_module");
    EXPECT_EQ(targets[at + 8], "param_ops_int");
    EXPECT_TRUE(targets.count(at + 16)) << "argument not relocated";
    // The byte is read as signed: 0xFF stands for -1.
    EXPECT_EQ(int8_t(params->data[at + 14]), -1);
    EXPECT_EQ(params->data[at + 15], 0);
    std::string param;
    // The parameter's name is taken from the __param_ symbol at the record's address. __param_str_
    // symbols begin the same way and have to be left out.
    for (const elf_symbol &s : m.elf.symbols)
      if (s.name.rfind("__param_", 0) == 0 && s.name.rfind("__param_str_", 0) != 0 &&
          m.elf.sections[s.sym.st_shndx].name == "__param" && s.sym.st_value == at)
        param = s.name.substr(8);
    ASSERT_FALSE(param.empty()) << "no __param_ symbol at " << at;
    EXPECT_TRUE(std::count(info.begin(), info.end(), "parmtype=" + param + ":int")) << param;
    // The description is free text, so just the key and the parameter's name are compared.
    EXPECT_TRUE(std::any_of(info.begin(), info.end(), [&](const std::string &l) {
      return l.rfind("parm=" + param + ":", 0) == 0;
    })) << param;
  }
}

void check_tracing(const module_file &m) {
  const elf_section *loc = m.section("__mcount_loc");
  ASSERT_TRUE(loc);
  const std::vector<elf_reloc> &relocs = m.relocs("__mcount_loc");
  // Each word of the section has a relocation of its own.
  EXPECT_EQ(relocs.size() * 4, loc->data.size());
  std::set<std::pair<std::string, uint32_t>> sites;
  for (const elf_reloc &r : relocs) {
    const elf_symbol &s = m.elf.symbols[r.symbol];
    // The relocation has to name the section itself. The word in the file is then the offset of
    // the call within that section, and is read as such below.
    ASSERT_EQ(ELF32_ST_TYPE(s.sym.st_info), STT_SECTION);
    std::string section = m.elf.sections[s.sym.st_shndx].name;
    EXPECT_TRUE(section == ".text" || section == ".init.text") << section;
    uint32_t site = load_u32(loc->data, r.offset);
    sites.insert({section, site});
    const elf_section *code = m.section(section);
    // A call takes five bytes, so site + 5 may at most equal the size of the section.
    ASSERT_LT(site + 5, code->data.size() + 1);
    EXPECT_EQ(code->data[site], 0xE8) << "not a call at " << section << "+" << site;
    bool fentry = false;
    for (const elf_reloc &c : m.relocs(section))
      fentry |= c.offset == site + 1 && m.elf.symbols[c.symbol].name == "__fentry__";
    EXPECT_TRUE(fentry) << section << "+" << site;
  }
  // The init function has to be traced at its very first byte, hence the lookup by the symbol's
  // own address.
  if (const elf_symbol *init = m.symbol("init_module")) {
    EXPECT_TRUE(sites.count({".init.text", init->sym.st_value})) << "init function not traced";
  }
  for (const elf_reloc &c : m.relocs(".exit.text"))
    EXPECT_NE(m.elf.symbols[c.symbol].name, "__fentry__") << "exit function traced";
}

void check_dynamic_debug(const module_file &m) {
  const elf_section *records = m.section("__dyndbg");
  if (!records) return;
  const elf_section *jumps = m.section("__jump_table");
  // The division rounds down; the next line catches a section that is not a whole number of
  // records.
  size_t count = records->data.size() / sizeof(_ddebug);
  EXPECT_EQ(records->data.size(), count * sizeof(_ddebug));
  EXPECT_EQ(jumps->data.size(), count * sizeof(jump_entry));
  EXPECT_EQ(m.relocs("__dyndbg").size(), 4 * count);
  for (size_t k = 0; k < count; ++k) {
    // Word 16 packs several fields: bits 18 to 23 must all be set, which gives 63, and bits 24 to
    // 31 must be clear.
    uint32_t bits = load_u32(records->data, 32 * k + 16);
    EXPECT_EQ(bits >> 18 & 0x3F, 63u) << "default class";
    EXPECT_EQ(bits >> 24, 0u) << "printing off in the file";
    for (size_t z = 20; z < 32; ++z) EXPECT_EQ(records->data[32 * k + z], 0);
  }
  const std::vector<elf_reloc> &relocs = m.relocs("__jump_table");
  // Three relocated words for each jump entry, and one entry for each debug record.
  ASSERT_EQ(relocs.size(), 3 * count);
  for (size_t k = 0; k < relocs.size(); ++k) {
    EXPECT_EQ(relocs[k].offset, 4 * k);
    EXPECT_EQ(relocs[k].type, uint32_t(R_386_PC32));
    const elf_symbol &s = m.elf.symbols[relocs[k].symbol];
    std::string section = m.elf.sections[s.sym.st_shndx].name;
    // The first two words of an entry point into the code, and the third (k % 3 == 2) to a debug
    // record.
    EXPECT_EQ(section, k % 3 == 2 ? "__dyndbg" : ".text");
    if (k % 3 == 2) {
      // Records are 32 bytes long and the key lies 20 bytes into one, so the second record gives
      // 52, and 52 % 32 is 20.
      EXPECT_EQ(load_u32(jumps->data, 4 * k) % 32, 20u) << "key of a record";
    }
  }
}

void check_notes(const module_file &m) {
  // Builds the expected bytes of a note from its header words and a tail. The tail's size is
  // passed along because the tail contains NULs.
  auto bytes = [](std::initializer_list<uint32_t> words, const char *tail = nullptr, size_t tail_size = 0) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t k = 0;
    for (uint32_t w : words) store_u32(out, 4 * k++, w);
    if (tail) out.insert(out.end(), tail, tail + tail_size);
    return out;
  };
  // An ELF note begins with the size of its name, the size of its contents and its type. The 24
  // bytes of contents are the six words built next.
  std::vector<uint8_t> property = bytes({4, 24, 5}, "VOK\0", 4);
  std::vector<uint8_t> props = bytes({0xC0010001u, 4, 1, 0xC0010002u, 4, 0});
  property.insert(property.end(), props.begin(), props.end());
  EXPECT_EQ(m.section(".note.vok.property")->data, property);
  const std::vector<uint8_t> &id = m.section(".note.vok.build-id")->data;
  // 12 bytes of header, 4 of name and 20 of identifier. The identifier itself differs between
  // modules and is not compared.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(std::vector<uint8_t>(id.begin(), id.begin() + 16), bytes({4, 20, 3}, "VOK\0", 4));
  // The name takes 6 bytes and is padded to 8. The contents, 4 bytes here and 1 padded to 4 in the
  // second note, are zero, so both notes have the same 12-byte tail.
  std::vector<uint8_t> kernel = bytes({6, 4, 0x101}, "Varnu\0\0\0\0\0\0\0", 12);
  std::vector<uint8_t> second = bytes({6, 1, 0x100}, "Varnu\0\0\0\0\0\0\0", 12);
  kernel.insert(kernel.end(), second.begin(), second.end());
  EXPECT_EQ(m.section(".note.Varnu")->data, kernel);
  EXPECT_TRUE(m.section(".note.VOK-stack")->data.empty());
}

std::string name_of(const std::string &path) { return std::filesystem::path(path).stem().string(); }

// A file name's '-' is '_' in the module's own name.
std::string module_name_of(std::string file_name) {
  std::replace(file_name.begin(), file_name.end(), '-', '_');
  return file_name;
}

TEST(ModuleFormat, EveryBuiltModuleFollowsTheFormat) {
  std::vector<std::string> modules = built_modules();
  // Without this, an empty directory would pass with nothing checked.
  ASSERT_FALSE(modules.empty());
  std::map<std::string, uint32_t> published = published_checksums();
  for (const std::string &path : modules) {
    SCOPED_TRACE(path);
    module_file m = load_module_file(path);
    std::string name = name_of(path);
    check_header(m);
    check_sections(m, name);
    check_layout(m);
    // Filled by check_exports and read by check_symbols, so these two calls must stay in this
    // order.
    std::vector<std::string> exported;
    check_exports(m, name, exported);
    check_symbols(m, exported);
    // The record and the generated names carry the module's name with underscores, whereas the
    // section tables and the .exports file go by the file name.
    check_record(m, module_name_of(name));
    check_generated_names(m, module_name_of(name));
    check_modinfo(m, module_name_of(name));
    check_versions(m, published);
    check_params(m);
    check_tracing(m);
    check_dynamic_debug(m);
    check_notes(m);
  }
}

// Which of the seventeen files hold which section and relocation section;
// their types, flags and alignments are checked with every built file.
TEST(ModuleFormat, DeliveredModulesHoldTheTablesSections) {
  for (const std::string &name : deliverables) {
    SCOPED_TRACE(name);
    // A deliverable that was not built has to fail here; the test over the directory cannot miss
    // it.
    ASSERT_TRUE(std::filesystem::exists(module_path(name)));
    module_file m = load_module_file(module_path(name));
    for (const format_row &row : format_table)
      EXPECT_EQ(m.section(row.name) != nullptr, row.present.hold(name)) << row.name;
    for (const auto &[rel, without] : missing_relocations) {
      // substr(4) cuts off ".rel" and leaves the section patched. A relocation section is expected
      // when that section exists and the module is not listed as going without.
      bool patched = m.section(rel.substr(4)) != nullptr;
      EXPECT_EQ(m.section(rel) != nullptr, patched && !without.count(name)) << rel;
    }
  }
}

TEST(ModuleFormat, ExporterCarriesItsSourceRecords) {
  module_file m = load_module_file(module_path("fixture_exporter"));
  std::vector<std::string> info = m.strings(".modinfo");
  ASSERT_GT(info.size(), 5u);
  // The srcversion value is taken out before the comparison with fixed lines; check_modinfo has
  // already checked its form.
  info.erase(std::remove_if(info.begin(), info.end(),
                            [](const std::string &l) { return l.rfind("srcversion=", 0) == 0; }),
             info.end());
  std::vector<std::string> want = {
      "description=Fixture that exports symbols",
      "author=bootimage developers",
      "parm=level:Scale factor",
      "parmtype=level:int",
      "parm=quiet:No banner at load",
      "parmtype=quiet:int",
      // Marked tables from the higher address down, entries last first.
      "alias=of:N*T*Cvok,fixture-bC*",
      "alias=of:N*T*Cvok,fixture-b",
      "alias=of:N*T*Cvok,fixture-aC*",
      "alias=of:N*T*Cvok,fixture-a",
      "alias=pci:v00001022d000015E2sv*sd*bc*sc*i*",
      "depends=",
      "intree=Y",
      "name=fixture_exporter",
      "retpoline=Y",
      "vermagic=" VOK_VERMAGIC,
  };
  EXPECT_EQ(info, want);
  // The alias order expected above rests on the fixture's tables lying in this order in memory. If
  // they moved, the list would prove nothing about it.
  EXPECT_GT(m.symbol("fixture_of_table")->sym.st_value, m.symbol("fixture_pci_table")->sym.st_value)
      << "fixture no longer shows the address order";

  // Source order; an export without a namespace ends in two NULs.
  static const char strings[] = "fixture_scale\0VOK_FIXTURE\0fixture_level\0\0fixture_banner\0";
  const std::vector<uint8_t> &data = m.section("__ksymtab_strings")->data;
  // sizeof counts the literal's own closing NUL, which is the empty namespace of fixture_banner.
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string(strings, sizeof strings));
  std::vector<std::string> sorted;
  for (const elf_reloc &r : m.relocs("__ksymtab"))
    if (r.offset % 12 == 0) sorted.push_back(m.elf.symbols[r.symbol].name);
  EXPECT_EQ(sorted, (std::vector<std::string>{"fixture_banner", "fixture_level", "fixture_scale"}));

  for (const char *table : {"__mod_device_table__kmod_fixture_exporter__of__fixture_of_table",
                            "__mod_device_table__kmod_fixture_exporter__pci__fixture_pci_table"}) {
    const elf_symbol *mark = m.symbol(table);
    ASSERT_TRUE(mark) << table;
    EXPECT_EQ(ELF32_ST_BIND(mark->sym.st_info), STB_LOCAL);
    EXPECT_EQ(ELF32_ST_TYPE(mark->sym.st_info), STT_OBJECT);
  }
  // 588 bytes: the symbol covers the whole table of three entries, 196 bytes each.
  EXPECT_EQ(m.symbol("__mod_device_table__kmod_fixture_exporter__of__fixture_of_table")->sym.st_size,
            3 * 196u);
  // Neither of these two sections may remain in the finished module.
  EXPECT_EQ(m.section(".vok.device_tables"), nullptr);
  EXPECT_EQ(m.section(".vok.exports"), nullptr);

  // level: readable attribute file; quiet: none.
  const elf_section *params = m.section("__param");
  // Two records of 20 bytes, one for each parameter.
  ASSERT_EQ(params->data.size(), 40u);
  std::map<std::string, uint16_t> perms;
  for (const char *p : {"level", "quiet"}) {
    const elf_symbol *s = m.symbol(std::string("__param_") + p);
    ASSERT_TRUE(s);
    // Puts the 16-bit value together from bytes 12 and 13 of the record, low byte first.
    perms[p] = uint16_t(params->data[s->sym.st_value + 12] | params->data[s->sym.st_value + 13] << 8);
  }
  // 0x124 is 0444 in octal: readable by everyone, writable by no one.
  EXPECT_EQ(perms["level"], 0x124);
  EXPECT_EQ(perms["quiet"], 0);
  EXPECT_EQ(m.section("__dyndbg")->data.size(), 32u);

  // Cold code ends ".text"; inline functions and their statics stay local.
  const elf_symbol *cold = m.symbol("fixture_overflow");
  ASSERT_TRUE(cold);
  for (const elf_symbol &s : m.elf.symbols) {
    // Other functions in the same section must lie below the cold one. Parts the compiler itself
    // split off, which end in ".cold", may lie behind it.
    if (ELF32_ST_TYPE(s.sym.st_info) == STT_FUNC && s.sym.st_shndx == cold->sym.st_shndx &&
        s.name != cold->name && !s.name.ends_with(".cold")) {
      EXPECT_LT(s.sym.st_value, cold->sym.st_value) << s.name << " after the cold code";
    }
  }
  for (const char *name : {"fixture_calls", "calls"}) {
    ASSERT_TRUE(m.symbol(name)) << name;
    EXPECT_EQ(ELF32_ST_BIND(m.symbol(name)->sym.st_info), STB_LOCAL) << name;
  }
}

TEST(ModuleFormat, ImporterRecordsTheExportersChecksums) {
  module_file exporter = load_module_file(module_path("fixture_exporter"));
  module_file importer = load_module_file(module_path("fixture_importer"));
  std::map<std::string, uint32_t> published;
  const elf_section *crcs = exporter.section("__kcrctab");
  // The first word of each 12-byte entry names the export, and a third of its offset is that of
  // the 4-byte checksum: the entry at 24 has its checksum at 8.
  for (const elf_reloc &r : exporter.relocs("__ksymtab"))
    if (r.offset % 12 == 0)
      published[exporter.elf.symbols[r.symbol].name] = load_u32(crcs->data, r.offset / 3);
  std::map<std::string, uint32_t> recorded;
  const elf_section *versions = importer.section("__versions");
  // Records are 64 bytes long, with the checksum first and the name from byte 4 on.
  for (size_t at = 0; at < versions->data.size(); at += 64)
    recorded[reinterpret_cast<const char *>(versions->data.data() + at + 4)] = load_u32(versions->data, at);
  for (const char *name : {"fixture_scale", "fixture_level"}) {
    // Looked up before the comparison, because [] would create a missing entry as 0, and two
    // missing ones would agree.
    ASSERT_TRUE(recorded.count(name)) << name;
    EXPECT_EQ(recorded[name], published[name]) << name;
  }
  std::vector<std::string> info = importer.strings(".modinfo");
  EXPECT_TRUE(std::count(info.begin(), info.end(), "depends=fixture_exporter"));
  EXPECT_TRUE(std::count(info.begin(), info.end(), "import_ns=VOK_FIXTURE"));
  // The importer exports nothing and has no parameters or debug messages, so the sections for them
  // must be absent and not merely empty.
  for (const char *absent :
       {"__ksymtab", "__kcrctab", "__ksymtab_strings", "__param", "__dyndbg", "__jump_table", ".rodata"})
    EXPECT_EQ(importer.section(absent), nullptr) << absent;
  // Without ".rodata" the notes stand between ".init.data" and the record.
  std::vector<std::string> order;
  // Relocation sections are left out, so that sections with just those between them become
  // neighbours in the list.
  for (const elf_section &s : importer.elf.sections)
    if (s.header.sh_type != SHT_REL) order.push_back(s.name);
  auto at = std::find(order.begin(), order.end(), ".init.data");
  // Makes sure that four sections follow .init.data before they are copied out.
  ASSERT_LE(at + 5, order.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, at + 5),
            (std::vector<std::string>{".note.vok.property", ".note.vok.build-id", ".note.Varnu",
                                      ".vok.linkonce.this_module"}));
}

}  // namespace
