// Module metadata: the init and exit names, the module record, exports,
// imports and their version records, the module information with its
// generated aliases, and the notes.
#include "module_metadata.h"

#include <elf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <set>

#include "device_aliases.h"
#include "local_names.h"
#include "module_records.h"
#include "relocations.h"
#include "section_layout.h"

namespace {

// EVP_Digest reports the real length, and the buffer of maximum size is cut down to it.
std::vector<uint8_t> digest_bytes(const char *algorithm, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_get_digestbyname(algorithm),
                  nullptr))
    fail(std::string("cannot compute ") + algorithm);
  digest.resize(length);
  return digest;
}

std::string upper_hex(const std::vector<uint8_t> &bytes) {
  std::string text;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// The word of ".init.data"/".exit.data" points at the function; its global
// second name is what the module record and the word refer to.
std::optional<int> second_name(finish_state &st, const char *data_section, const char *text_section,
                               const char *name, int rank) {
  // A module without the section has no such function, and the result stays empty.
  out_section *data = st.out.find(data_section);
  if (!data) return std::nullopt;
  if (data->data.size() != 4 || data->relocs.size() != 1)
    fail(std::string(data_section) + " must hold one function word (one module_init/module_exit)");
  out_reloc &word = data->relocs[0];
  // Only a word relocated against the text section itself is accepted; a relocation against a
  // named symbol or another section is refused.
  if (word.symbol >= 0 || word.section != text_section)
    fail(std::string(name) + "'s function must be marked " + (rank == rank_init ? "__init" : "__exit"));
  // REL relocations keep the addend in the patched place, so the word itself holds the function's
  // offset in its section.
  uint32_t offset = load_u32(data->data, 0);
  auto function = std::find_if(st.out.symbols.begin(), st.out.symbols.end(), [&](const out_symbol &s) {
    return s.section == text_section && s.value == offset && s.type == STT_FUNC;
  });
  if (function == st.out.symbols.end()) fail(std::string("no function at the target of ") + data_section);
  // The copy keeps the function's section, value, size and type, so both names mark the same code
  // and the original symbol remains.
  out_symbol alias = *function;
  alias.name = name;
  alias.bind = STB_GLOBAL;
  alias.rank = rank;
  int id = st.out.add_symbol(alias);
  word = {0, id, "", R_386_32};
  // The new symbol already carries the offset, so the addend must go. For a function at 0x40,
  // leaving 0x40 in the word would make it point at 0x80.
  store_u32(data->data, 0, 0);
  return id;
}

// Strings a skeleton section holds, ordered by their records' numbers.
std::vector<std::string> skeleton_strings(const finish_state &st, const char *section, const char *prefix) {
  // Reads the input object, not st.out, so the strings are found whatever was copied to the
  // output.
  int index = st.obj.find_section(section);
  if (index < 0) return {};
  std::vector<std::pair<long, std::string>> found;
  for (const elf_symbol &s : st.obj.symbols) {
    if (s.sym.st_shndx != index || ELF32_ST_TYPE(s.sym.st_info) != STT_OBJECT) continue;
    // The number is compared as a number, so "__UNIQUE_ID_export_9" sorts before
    // "__UNIQUE_ID_export_12". A name without the prefix gives -1 and is refused below.
    long n = source_number(plain_local_name(s.name), prefix);
    const std::vector<uint8_t> &data = st.obj.sections[index].data;
    // A size of 0 must be refused here, since the size minus 1 is taken below and would wrap.
    if (n < 0 || s.sym.st_size == 0) fail(std::string("stray symbol ") + s.name + " in " + section);
    // Bytes, not the header's size: a NOBITS section holds none.
    if (s.sym.st_value > data.size() || s.sym.st_size > data.size() - s.sym.st_value)
      fail(st.opt.object + ": symbol " + s.name + " runs past the bytes of " + section);
    const char *p = reinterpret_cast<const char *>(data.data()) + s.sym.st_value;
    // Built from a length, so NULs inside the string survive; collect_exports splits its marks at
    // one.
    found.push_back({n, std::string(p, s.sym.st_size - 1)});  // without the final NUL
  }
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> strings;
  for (auto &f : found) strings.push_back(f.second);
  return strings;
}

// Marked identifier tables, higher address first.
std::vector<std::string> generated_aliases(finish_state &st) {
  struct table {
    std::string section, label;
    uint32_t offset, size;
  };
  std::vector<table> tables;
  int index = st.obj.find_section(".vok.device_tables");
  if (index >= 0) {
    const std::vector<uint8_t> &data = st.obj.sections[index].data;
    for (const elf_reloc &r : st.obj.relocs[index]) {
      // Each mark starts with a relocated word, the table's address, followed by its size at
      // offset 4 and its label at offset 8. Relocations elsewhere in a mark are skipped.
      if (r.offset % sizeof(vok_device_table_mark) != 0) continue;
      if (sizeof(vok_device_table_mark) > data.size() - r.offset) fail("truncated identifier table mark");
      reloc_target t = resolve_target(st, r, ".vok.device_tables");
      // A target given as a symbol is turned into section and offset, so that sorting and the
      // bounds check below treat all tables alike.
      if (t.symbol >= 0) {
        const out_symbol &s = st.out.symbols[t.symbol];
        if (s.section.empty()) fail("marked identifier table is not defined here");
        t.section = s.section;
        t.offset = s.value;
      }
      // The mark's first word is the relocation's addend. The sum is taken in 64 bits so that an
      // overflow is seen instead of wrapping to a low offset.
      const uint64_t start = uint64_t(t.offset) + load_u32(data, r.offset);
      if (start > UINT32_MAX) fail(st.opt.object + ": identifier table mark points past 4 GiB");
      t.offset = uint32_t(start);
      const char *label = reinterpret_cast<const char *>(data.data() + r.offset + 8);
      tables.push_back(
          {t.section, std::string(label, strnlen(label, 56)), t.offset, load_u32(data, r.offset + 4)});
    }
  }
  std::vector<std::string> order = file_order(true, false);
  // Orders by the section's place in file_order's list, then by offset, and the sort below is
  // descending: of two tables in one section at 0x20 and 0x80, the one at 0x80 comes first. A
  // section not in the list gets the end position and so sorts before the listed ones.
  auto rank = [&](const table &t) {
    return std::make_pair(std::find(order.begin(), order.end(), t.section) - order.begin(), t.offset);
  };
  std::sort(tables.begin(), tables.end(), [&](const table &a, const table &b) { return rank(a) > rank(b); });
  std::vector<std::string> aliases;
  for (const table &t : tables) {
    // The label is the bus, "__" and the rest, split at the first "__": "pci__ids" selects the bus
    // "pci".
    size_t split = t.label.find("__");
    if (split == std::string::npos) fail("bad identifier table mark " + t.label);
    std::string bus = t.label.substr(0, split);
    out_section *s = st.out.find(t.section);
    // The table's bytes are read from the output section, so they must exist there. The 64-bit sum
    // keeps a huge size from wrapping past the check.
    if (!s || s->type == SHT_NOBITS || t.offset + uint64_t(t.size) > s->data.size())
      fail("identifier table " + t.label + " lies outside initialised data");
    std::string error;
    if (!device_table_aliases(bus, s->data.data() + t.offset, t.size, aliases, error))
      fail("identifier table " + t.label + ": " + error);
    // Each accepted table also gets a local symbol covering it, added in the same order as its
    // aliases.
    st.out.add_symbol({"__mod_device_table__kmod_" + st.opt.name + "__" + t.label, t.offset, t.size,
                       STT_OBJECT, STB_LOCAL, t.section, rank_other});
  }
  return aliases;
}

// Writes one ELF note: three header words, the owner with its NUL, then the description. Both
// parts are padded to 4 bytes, while the header records their unpadded sizes. The padding counts
// from the start of out, so out must end on a multiple of 4 on entry, and it does again on return.
void append_note(std::vector<uint8_t> &out, const std::string &owner, uint32_t type,
                 const std::vector<uint8_t> &desc) {
  size_t at = out.size();
  out.resize(at + 12);
  store_u32(out, at, uint32_t(owner.size() + 1));
  store_u32(out, at + 4, uint32_t(desc.size()));
  store_u32(out, at + 8, type);
  out.insert(out.end(), owner.begin(), owner.end());
  // The added 1 is the owner's NUL, supplied by the zero fill. For "Varnu" in an empty section, 12
  // + 5 + 1 = 18 is padded to 20.
  out.resize(align_up(out.size() + 1, 4), 0);
  out.insert(out.end(), desc.begin(), desc.end());
  out.resize(align_up(out.size(), 4), 0);
}

}  // namespace

// Must run before write_module_record, which relocates the record's init and exit fields to the
// symbols found here.
void name_init_and_exit(finish_state &st) {
  st.init_symbol = second_name(st, ".init.data", ".init.text", "init_module", rank_init);
  st.exit_symbol = second_name(st, ".exit.data", ".exit.text", "cleanup_module", rank_exit);
}

void write_module_record(finish_state &st) {
  out_section &rec = st.out.add(".vok.linkonce.this_module", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 64);
  rec.data.assign(sizeof(module), 0);
  // Copies no NUL: the record is zeroed and check_name keeps the name shorter than the field.
  std::memcpy(rec.data.data() + offsetof(module, name), st.opt.name.data(), st.opt.name.size());
  // The field stays zero as the relocation's addend, so it receives the symbol's address alone.
  // Without an init function it has no relocation and stays null.
  if (st.init_symbol) rec.relocs.push_back({offsetof(module, init), *st.init_symbol, "", R_386_32});
  if (st.exit_symbol) rec.relocs.push_back({offsetof(module, exit), *st.exit_symbol, "", R_386_32});
  this_module_symbol(st);
}

// Checks the marked exports, ranks their symbols and builds the string, symbol and checksum
// tables. st.exports keeps the source's order, while the symbol and checksum tables are sorted by
// name.
void collect_exports(finish_state &st) {
  std::set<std::string> seen;
  for (const std::string &mark : skeleton_strings(st, ".vok.exports", "__UNIQUE_ID_export_")) {
    size_t nul = mark.find('\0');
    // A mark is the name, optionally followed by a NUL and the namespace. Without a NUL the whole
    // mark is the name and the namespace is empty.
    std::string name = mark.substr(0, nul), ns = nul == std::string::npos ? "" : mark.substr(nul + 1);
    int id = st.out.find_symbol(name);
    if (id < 0 || st.out.symbols[id].section.empty() || st.out.symbols[id].bind == STB_LOCAL)
      fail("exported " + name + " is not an extern \"C\" definition of this module");
    if (!seen.insert(name).second) fail(name + " exported twice");
    st.out.symbols[id].rank = rank_export;
    export_kind kind = st.out.symbols[id].type == STT_FUNC ? export_kind::function : export_kind::data;
    st.exports.push_back({name, ns, id, kind, export_checksum(name, kind)});
  }
  // A module without exports gets none of the three sections.
  if (st.exports.empty()) return;
  // Exported symbols follow the source's order among the globals.
  for (size_t i = 0; i < st.exports.size(); ++i) st.out.symbols[st.exports[i].symbol].sub_rank = int(i);

  out_section &strings =
      st.out.add("__ksymtab_strings", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, 1, 1);
  std::map<std::string, std::pair<int, int>> string_symbols;
  for (const export_item &e : st.exports) {
    uint32_t at = uint32_t(strings.data.size());
    strings.data.insert(strings.data.end(), e.name.begin(), e.name.end());
    strings.data.push_back(0);
    // An empty namespace still gets its own NUL, so "foo" without one takes 4 + 1 bytes and the
    // next name starts at 5.
    uint32_t ns_at = uint32_t(strings.data.size());
    strings.data.insert(strings.data.end(), e.name_space.begin(), e.name_space.end());
    strings.data.push_back(0);
    int name_sym = st.out.add_symbol({"__kstrtab_" + e.name, at, uint32_t(e.name.size() + 1), STT_OBJECT,
                                      STB_LOCAL, "__ksymtab_strings", rank_other});
    int ns_sym = st.out.add_symbol({"__kstrtabns_" + e.name, ns_at, uint32_t(e.name_space.size() + 1),
                                    STT_OBJECT, STB_LOCAL, "__ksymtab_strings", rank_other});
    string_symbols[e.name] = {name_sym, ns_sym};
  }
  // Both tables below are filled from this one sorted copy, so the checksum at position n belongs
  // to the entry at position n.
  std::vector<export_item> sorted = st.exports;
  std::sort(sorted.begin(), sorted.end(),
            [](const export_item &a, const export_item &b) { return a.name < b.name; });
  out_section &ksymtab = st.out.add("__ksymtab", SHT_PROGBITS, SHF_ALLOC, 8);
  for (const export_item &e : sorted) {
    uint32_t at = uint32_t(ksymtab.data.size());
    ksymtab.data.resize(at + sizeof(ksymtab_entry), 0);
    // Each entry is three words, for the symbol, its name and its namespace, stored as distances
    // from the word itself. The zeroed words serve as addends of 0.
    ksymtab.relocs.push_back({at, e.symbol, "", R_386_PC32});
    // The strings lie in source order and the entries in name order, so the map by name connects
    // the two.
    ksymtab.relocs.push_back({at + 4, string_symbols[e.name].first, "", R_386_PC32});
    ksymtab.relocs.push_back({at + 8, string_symbols[e.name].second, "", R_386_PC32});
    st.out.add_symbol(
        {"__ksymtab_" + e.name, at, sizeof(ksymtab_entry), STT_OBJECT, STB_LOCAL, "__ksymtab", rank_other});
  }
  out_section &crcs = st.out.add("__kcrctab", SHT_PROGBITS, SHF_ALLOC, 4);
  for (const export_item &e : sorted) {
    uint32_t at = uint32_t(crcs.data.size());
    crcs.data.resize(at + 4);
    store_u32(crcs.data, at, e.crc);
    st.out.add_symbol({"__crc_" + e.name, at, 4, STT_OBJECT, STB_LOCAL, "__kcrctab", rank_other});
  }
}

// Finds an exporter for each import, and records its checksum in st.versions and the siblings used
// in st.depends. An import that nobody exports stops the build.
void resolve_imports(finish_state &st) {
  std::vector<export_row> body;
  std::string error;
  if (!load_export_table(st.opt.body_exports, body, error)) fail(error);
  std::vector<std::pair<std::string, std::vector<export_row>>> siblings;
  for (auto &[name, path] : st.opt.siblings) {
    std::vector<export_row> rows;
    if (!load_export_table(path, rows, error)) fail(error);
    siblings.push_back({name, rows});
  }
  auto find_row = [](const std::vector<export_row> &rows, const std::string &name) -> const export_row * {
    for (const export_row &r : rows)
      if (r.name == name) return &r;
    return nullptr;
  };
  std::set<std::string> used_siblings;
  for (const std::string &name : st.imports) {
    const export_row *row = find_row(body, name);
    // A layout row is no symbol, so an import of that name must not match it.
    if (row && row->kind == export_kind::layout) row = nullptr;
    // The body wins over siblings, and siblings are tried in command-line order. Only the one that
    // supplies the symbol counts as used.
    for (auto &[sibling, rows] : siblings) {
      if (row) break;
      if ((row = find_row(rows, name))) used_siblings.insert(sibling);
    }
    if (!row)
      fail("unknown symbol " + name + ": neither the body (" + st.opt.body_exports +
           ") nor a DEPENDS_ON module exports it");
    st.versions.push_back({name, row->crc});
  }
  // The layout's checksum is recorded after those of the imports, so st.versions is never empty
  // once this step succeeds.
  const export_row *layout = find_row(body, "module_layout");
  if (!layout || layout->kind != export_kind::layout) fail("the body table has no module_layout row");
  st.versions.push_back({"module_layout", layout->crc});
  // Walks the siblings rather than the set, so depends follows the command line's order and leaves
  // out siblings that supplied nothing.
  for (const auto &sibling : siblings) {
    if (!used_siblings.count(sibling.first)) continue;
    if (!st.depends.empty()) st.depends += ",";
    st.depends += sibling.first;
  }
}

void write_modinfo(finish_state &st) {
  std::vector<std::string> lines = skeleton_strings(st, ".modinfo", "__UNIQUE_ID_modinfo_");
  std::vector<uint8_t> source;
  if (!read_file(st.opt.source, source)) fail("cannot read " + st.opt.source);
  // Hashes the source file's bytes, not the object, and keeps the first 23 of the 64 hex digits.
  lines.push_back("srcversion=" + upper_hex(digest_bytes("SHA256", source)).substr(0, 23));
  // Needs the sections already copied to st.out, and adds the tables' symbols before those of the
  // lines below.
  for (const std::string &alias : generated_aliases(st)) lines.push_back("alias=" + alias);
  lines.push_back("depends=" + st.depends);
  lines.push_back("intree=Y");
  lines.push_back("name=" + st.opt.name);
  lines.push_back("retpoline=Y");
  lines.push_back(std::string("vermagic=") + VOK_VERMAGIC);
  out_section &info = st.out.add(".modinfo", SHT_PROGBITS, SHF_ALLOC, 1);
  for (const std::string &line : lines) {
    uint32_t at = uint32_t(info.data.size());
    info.data.insert(info.data.end(), line.begin(), line.end());
    info.data.push_back(0);
    // The numbers come from a counter that write_notes also uses, so the names of the two never
    // share a number.
    st.out.add_symbol({"__UNIQUE_ID_modinfo_" + std::to_string(st.unique_number()), at,
                       uint32_t(line.size() + 1), STT_OBJECT, STB_LOCAL, ".modinfo", rank_other});
  }
}

// Stores each import twice: as a fixed-size record in __versions, and as a name and a checksum in
// two parallel sections. All three follow the order of st.versions, so name n goes with checksum
// n.
void write_versions(finish_state &st) {
  out_section &names = st.out.add("__version_ext_names", SHT_PROGBITS, SHF_ALLOC, 32);
  out_section &crcs = st.out.add("__version_ext_crcs", SHT_PROGBITS, SHF_ALLOC, 32);
  out_section &records = st.out.add("__versions", SHT_PROGBITS, SHF_ALLOC, 32);
  for (const import_item &v : st.versions) {
    // A name must be shorter than the field, so that the zeroed record keeps a NUL behind it.
    if (v.name.size() >= sizeof(symbol_version{}.name))
      fail("import name too long for __versions: " + v.name);
    symbol_version record{};
    record.crc = v.crc;
    std::memcpy(record.name, v.name.data(), v.name.size());
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&record);
    records.data.insert(records.data.end(), p, p + sizeof record);
    names.data.insert(names.data.end(), v.name.begin(), v.name.end());
    names.data.push_back(0);
    crcs.data.resize(crcs.data.size() + 4);
    store_u32(crcs.data, crcs.data.size() - 4, v.crc);
  }
  // One more NUL ends the list of names with an empty string. It comes before the symbols are
  // added, so their sizes include it.
  names.data.push_back(0);
  st.out.add_symbol(
      {"____versions", 0, uint32_t(records.data.size()), STT_OBJECT, STB_LOCAL, "__versions", rank_other});
  st.out.add_symbol({"____version_ext_names", 0, uint32_t(names.data.size()), STT_OBJECT, STB_LOCAL,
                     "__version_ext_names", rank_other});
  st.out.add_symbol({"____version_ext_crcs", 0, uint32_t(crcs.data.size()), STT_OBJECT, STB_LOCAL,
                     "__version_ext_crcs", rank_other});
}

void write_notes(finish_state &st) {
  // Two records of three words each: an identifier, the size of its value (4) and the value.
  std::vector<uint8_t> property(24, 0);
  store_u32(property, 0, 0xC0010001u);  // x86 features used: base x86
  store_u32(property, 4, 4);
  store_u32(property, 8, 1);
  store_u32(property, 12, 0xC0010002u);  // x86 ISA used: none recorded
  store_u32(property, 16, 4);
  store_u32(property, 20, 0);
  append_note(st.out.add(".note.vok.property", SHT_NOTE, SHF_ALLOC, 4).data, "VOK", 5, property);

  // The identifier depends only on the object's bytes and the module's name: equal input gives an
  // equal identifier, and the same object under another name gets a different one.
  std::vector<uint8_t> id_input = st.object_bytes;
  id_input.insert(id_input.end(), st.opt.name.begin(), st.opt.name.end());
  append_note(st.out.add(".note.vok.build-id", SHT_NOTE, SHF_ALLOC, 4).data, "VOK", 3,
              digest_bytes("SHA1", id_input));

  out_section &kernel = st.out.add(".note.Varnu", SHT_NOTE, SHF_ALLOC, 4);
  append_note(kernel.data, "Varnu", 0x101, std::vector<uint8_t>(4, 0));
  // The end of the first note is the start of the second: 12 + 8 + 4 = 24. The two symbols below
  // divide the section there.
  uint32_t second = uint32_t(kernel.data.size());
  // The one-byte description is padded to 4, but its size is recorded as 1.
  append_note(kernel.data, "Varnu", 0x100, std::vector<uint8_t>(1, 0));
  st.out.add_symbol({"__UNIQUE_ID_note_" + std::to_string(st.unique_number()), 0, second, STT_OBJECT,
                     STB_LOCAL, ".note.Varnu", rank_other});
  st.out.add_symbol({"__UNIQUE_ID_note_" + std::to_string(st.unique_number()), second,
                     uint32_t(kernel.data.size()) - second, STT_OBJECT, STB_LOCAL, ".note.Varnu",
                     rank_other});
  // Empty and without flags, so it is neither loaded nor marked executable.
  st.out.add(".note.VOK-stack", SHT_PROGBITS, 0, 1);
}

// Rows follow the source's order, not the sorted order of __ksymtab. It reads what collect_exports
// stored, so it must run after finish_module; with no exports the text is the heading alone.
std::string export_table_text(const finish_state &st) {
  std::string text = "# Exports of module " + st.opt.name + " (format: body_api/body_exports.tsv)\n";
  for (const export_item &e : st.exports) text += format_export_row({e.name, e.name_space, e.kind, e.crc});
  return text;
}
