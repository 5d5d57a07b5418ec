// Module finisher: turns a module's compiled object into the module file
// (still unsigned) and writes the table of the module's exports.
//
// modfinish --name N --object O --source S --body-exports T
//           [--sibling NAME=EXPORTS]... [--align SECTION=N]...
//           --output KO --exports-out EXPORTS
//
// --align states a module's exception to the format's alignment of a section.

#include <elf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_aliases.h"
#include "elf_object.h"
#include "export_table.h"
#include "local_names.h"
#include "module_file_writer.h"
#include "module_records.h"

namespace {

struct failure {
  std::string message;
};

[[noreturn]] void fail(const std::string &message) { throw failure{message}; }

uint32_t align_up(uint32_t value, uint32_t align) {
  return align <= 1 ? value : (value + align - 1) / align * align;
}

std::vector<uint8_t> digest_bytes(const char *algorithm, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_get_digestbyname(algorithm), nullptr))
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

// Where an input section's bytes went.
struct placement {
  std::string section;  // empty: not copied
  uint32_t offset = 0;
};

// Section attributes of the format; align 0: as much as the pieces need.
struct section_kind {
  const char *name;
  uint32_t type;
  uint32_t flags;
  uint32_t align;
};

constexpr section_kind copied_sections[] = {
    {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16},
    {".init.text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 4},
    {".exit.text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 4},
    {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0},
    {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0},
    {".exit.data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 4},
    {".init.data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 4},
    {".data..read_mostly", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 32},
    {"__dyndbg", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 8},
    {"__jump_table", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 8},
    {".rodata", SHT_PROGBITS, SHF_ALLOC, 32},
    {"__mcount_loc", SHT_PROGBITS, SHF_ALLOC, 1},
    {"__param", SHT_PROGBITS, SHF_ALLOC, 4},
    {".comment", SHT_PROGBITS, SHF_MERGE | SHF_STRINGS, 1},
};

// Output section of an input section: its own name, or the section that
// gathers per-function and per-object pieces (cold parts, inline functions,
// numbered init and exit functions).
const section_kind *copied_kind(const std::string &input) {
  for (const section_kind &k : copied_sections)
    if (input == k.name) return &k;
  for (const char *base : {".text", ".rodata", ".data", ".bss", ".init.text", ".exit.text"})
    if (input.rfind(std::string(base) + ".", 0) == 0) return copied_kind(base);
  return nullptr;
}

// Section order of the module file (the notes move up when there is no
// ".rodata"; ".init.text" and ".exit.text" follow the source's order).
std::vector<std::string> file_order(bool has_rodata, bool exit_text_first) {
  std::vector<std::string> notes = {".note.vok.property", ".note.vok.build-id", ".note.Varnu"};
  std::vector<std::string> order = {"__ksymtab", "__kcrctab", "__jump_table", ".text"};
  if (exit_text_first)
    order.insert(order.end(), {".exit.text", ".init.text"});
  else
    order.insert(order.end(), {".init.text", ".exit.text"});
  order.insert(order.end(), {".bss", ".data", ".exit.data", ".init.data"});
  if (!has_rodata) order.insert(order.end(), notes.begin(), notes.end());
  order.insert(order.end(), {".data..read_mostly", "__dyndbg", ".vok.linkonce.this_module", ".rodata",
                             "__mcount_loc", ".modinfo", "__param"});
  if (has_rodata) order.insert(order.end(), notes.begin(), notes.end());
  order.insert(order.end(), {"__ksymtab_strings", "__version_ext_names", "__version_ext_crcs",
                             "__versions", ".comment", ".note.VOK-stack"});
  return order;
}

// Sections consumed by the finisher: what the skeleton leaves for it.
bool consumed(const std::string &name) {
  return name == ".modinfo" || name == ".vok.exports" || name == ".vok.device_tables";
}

bool dropped(const std::string &name) {
  return name == ".note.GNU-stack" || name == ".note.gnu.property";
}

// Number at the end of a skeleton record's name: its place in the source.
long source_number(const std::string &plain, const std::string &prefix) {
  if (plain.rfind(prefix, 0) != 0) return -1;
  return std::strtol(plain.c_str() + prefix.size(), nullptr, 10);
}

struct export_item {
  std::string name;
  std::string name_space;
  int symbol;
  export_kind kind;
  uint32_t crc;
};

struct import_item {
  std::string name;
  uint32_t crc;
};

struct options {
  std::string name, object, source, body_exports, output, exports_out;
  std::vector<std::pair<std::string, std::string>> siblings;
  std::map<std::string, uint32_t> section_aligns;
};

class finisher {
 public:
  explicit finisher(const options &opt) : opt_(opt) {}

  void run() {
    check_name();
    std::vector<uint8_t> bytes;
    if (!read_file(opt_.object, bytes)) fail("cannot read " + opt_.object);
    object_bytes_ = bytes;
    std::string error;
    if (!read_elf_object(bytes, obj_, error)) fail(opt_.object + ": " + error);
    copy_sections();
    copy_symbols();
    copy_relocations();
    name_init_and_exit();
    write_module_record();
    collect_exports();
    resolve_imports();
    write_modinfo();
    write_versions();
    write_notes();
    finish_attributes();
    arrange();
    if (!write_file(opt_.output, out_.write())) fail("cannot write " + opt_.output);
    write_export_table();
  }

 private:
  void check_name() {
    if (opt_.name.empty() || opt_.name.size() >= sizeof(module{}.name)) fail("bad module name");
    for (char c : opt_.name)
      // Sibling modules outside the system carry hyphens in their names.
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) fail("bad module name " + opt_.name);
  }

  int unique_number() { return next_unique_++; }

  void copy_sections() {
    where_.resize(obj_.sections.size());
    // Whole sections, then per-function pieces, then the cold parts, which
    // end ".text".
    auto pass_of = [](const std::string &name, const section_kind &kind) {
      return name == kind.name ? 0 : name == ".text.unlikely" ? 2 : 1;
    };
    for (int pass = 0; pass < 3; ++pass) {
      for (size_t i = 1; i < obj_.sections.size(); ++i) {
        const elf_section &in = obj_.sections[i];
        uint32_t type = in.header.sh_type;
        if (type == SHT_SYMTAB || type == SHT_STRTAB || type == SHT_REL) continue;
        if (type == SHT_GROUP) continue;  // one object: every member is kept
        if (consumed(in.name) || dropped(in.name)) continue;
        const section_kind *kind = copied_kind(in.name);
        if (!kind) fail("unexpected section " + in.name + " in " + opt_.object);
        if (pass_of(in.name, *kind) != pass) continue;
        if ((type == SHT_NOBITS) != (kind->type == SHT_NOBITS)) fail("section " + in.name + " of the wrong type");
        out_section *out = out_.find(kind->name);
        if (!out) out = &out_.add(kind->name, kind->type, kind->flags, 1);
        uint32_t align = std::max<uint32_t>(1, in.header.sh_addralign);
        out->align = std::max(out->align, align);
        if (out->type == SHT_NOBITS) {
          out->nobits_size = align_up(out->nobits_size, align);
          where_[i] = {out->name, out->nobits_size};
          out->nobits_size += in.header.sh_size;
        } else {
          out->data.resize(align_up(uint32_t(out->data.size()), align), 0);
          where_[i] = {out->name, uint32_t(out->data.size())};
          out->data.insert(out->data.end(), in.data.begin(), in.data.end());
        }
        if (out->name == ".rodata") {
          bool strings = (in.header.sh_flags & SHF_STRINGS) && in.header.sh_entsize == 1;
          rodata_strings_only_ = rodata_strings_only_ && strings;
        }
        if (out->name == ".init.text" || out->name == ".exit.text") {
          long place = source_number(in.name, out->name + ".");
          long &first = out->name == ".init.text" ? init_text_place_ : exit_text_place_;
          if (place >= 0 && (first < 0 || place < first)) first = place;
        }
      }
    }
    // Every file holds these, empty when the source has none.
    if (!out_.find(".bss")) out_.add(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 1);
    if (!out_.find(".data")) out_.add(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 1);
    if (!out_.find(".text")) out_.add(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16);
    if (!out_.find("__mcount_loc")) out_.add("__mcount_loc", SHT_PROGBITS, SHF_ALLOC, 1);
    if (!out_.find(".comment")) out_.add(".comment", SHT_PROGBITS, SHF_MERGE | SHF_STRINGS, 1, 1);
  }

  void copy_symbols() {
    sym_map_.assign(obj_.symbols.size(), -1);
    for (size_t i = 1; i < obj_.symbols.size(); ++i) {
      const elf_symbol &in = obj_.symbols[i];
      uint8_t type = ELF32_ST_TYPE(in.sym.st_info), bind = ELF32_ST_BIND(in.sym.st_info);
      uint16_t shndx = in.sym.st_shndx;
      std::string plain = plain_local_name(in.name);
      long n = -1;
      for (const char *prefix : {"__UNIQUE_ID_modinfo_", "__UNIQUE_ID_export_", "__UNIQUE_ID_device_table_",
                                 "__UNIQUE_ID_ddebug_", "__UNIQUE_ID_addressable_init_module",
                                 "__UNIQUE_ID_addressable_cleanup_module"})
        n = std::max(n, source_number(plain, prefix));
      next_unique_ = std::max<int>(next_unique_, int(n) + 1);
      if (type == STT_FILE || type == STT_SECTION) continue;
      if (shndx == SHN_UNDEF) {
        if (bind == STB_LOCAL) continue;
        if (is_mangled(in.name)) fail("import " + plain + " has a C++ name: declare it extern \"C\"");
        if (in.name == "__this_module") {
          sym_map_[i] = this_module_symbol();
          continue;
        }
        int id = out_.find_symbol(in.name);
        if (id < 0) {
          id = out_.add_symbol({in.name, 0, 0, STT_NOTYPE, STB_GLOBAL, "", rank_import});
          imports_.push_back(in.name);
        }
        sym_map_[i] = id;
        continue;
      }
      if (shndx >= SHN_LORESERVE) fail("symbol " + plain + " is absolute or common");
      const placement &at = where_[shndx];
      if (at.section.empty()) continue;  // a skeleton record the finisher rewrites
      // Weak definitions (inline functions, their statics) serve this
      // module alone: the loader binds imports to exports only.
      if (bind == STB_LOCAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) {
        sym_map_[i] = out_.add_symbol({plain, in.sym.st_value + at.offset, in.sym.st_size, type,
                                       STB_LOCAL, at.section, rank_other});
      } else {
        if (is_mangled(in.name)) fail("global " + plain + " has a C++ name: declare it extern \"C\"");
        sym_map_[i] = out_.add_symbol({in.name, in.sym.st_value + at.offset, in.sym.st_size, type, bind,
                                       at.section, rank_other});
      }
    }
  }

  int this_module_symbol() {
    int id = out_.find_symbol("__this_module");
    if (id < 0)
      id = out_.add_symbol({"__this_module", 0, sizeof(module), STT_OBJECT, STB_GLOBAL,
                            ".vok.linkonce.this_module", rank_this_module});
    return id;
  }

  static uint32_t fixed_type(uint32_t type, const std::string &where) {
    if (type == R_386_32 || type == R_386_PC32) return type;
    if (type == R_386_PLT32) return R_386_PC32;  // no PLT in a module: the same word
    fail("relocation type " + std::to_string(type) + " in " + where + " (modules are built without PIC)");
  }

  // Target of an input relocation, as (output section, offset) for local
  // targets; symbol index otherwise.
  struct target {
    int symbol = -1;
    std::string section;
    uint32_t offset = 0;
  };

  target resolve(const elf_reloc &r, const std::string &where) {
    const elf_symbol &s = obj_.symbols[r.symbol];
    uint8_t type = ELF32_ST_TYPE(s.sym.st_info);
    uint8_t bind = ELF32_ST_BIND(s.sym.st_info);
    bool local = (bind == STB_LOCAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) && s.sym.st_shndx != SHN_UNDEF;
    if (!local) {
      if (sym_map_[r.symbol] < 0) fail("relocation in " + where + " against dropped symbol " + s.name);
      return {sym_map_[r.symbol], "", 0};
    }
    if (s.sym.st_shndx >= where_.size() || where_[s.sym.st_shndx].section.empty())
      fail("relocation in " + where + " into a section the file does not keep");
    const placement &at = where_[s.sym.st_shndx];
    return {-1, at.section, at.offset + (type == STT_SECTION ? 0 : s.sym.st_value)};
  }

  void copy_relocations() {
    for (size_t i = 1; i < obj_.sections.size(); ++i) {
      if (where_[i].section.empty() || obj_.relocs[i].empty()) continue;
      out_section &out = *out_.find(where_[i].section);
      for (const elf_reloc &r : obj_.relocs[i]) {
        uint32_t type = fixed_type(r.type, obj_.sections[i].name);
        target t = resolve(r, obj_.sections[i].name);
        uint32_t place = where_[i].offset + r.offset;
        if (t.symbol < 0) store_u32(out.data, place, load_u32(out.data, place) + t.offset);
        out.relocs.push_back({place, t.symbol, t.section, type});
      }
    }
  }

  // The word of ".init.data"/".exit.data" points at the function; its global
  // second name is what the module record and the word refer to.
  std::optional<int> second_name(const char *data_section, const char *text_section, const char *name, int rank) {
    out_section *data = out_.find(data_section);
    if (!data) return std::nullopt;
    if (data->data.size() != 4 || data->relocs.size() != 1)
      fail(std::string(data_section) + " must hold one function word (one module_init/module_exit)");
    out_reloc &word = data->relocs[0];
    if (word.symbol >= 0 || word.section != text_section)
      fail(std::string(name) + "'s function must be marked " + (rank == rank_init ? "__init" : "__exit"));
    uint32_t offset = load_u32(data->data, 0);
    auto function = std::find_if(out_.symbols.begin(), out_.symbols.end(), [&](const out_symbol &s) {
      return s.section == text_section && s.value == offset && s.type == STT_FUNC;
    });
    if (function == out_.symbols.end()) fail(std::string("no function at the target of ") + data_section);
    out_symbol alias = *function;
    alias.name = name;
    alias.bind = STB_GLOBAL;
    alias.rank = rank;
    int id = out_.add_symbol(alias);
    word = {0, id, "", R_386_32};
    store_u32(data->data, 0, 0);
    return id;
  }

  void name_init_and_exit() {
    init_symbol_ = second_name(".init.data", ".init.text", "init_module", rank_init);
    exit_symbol_ = second_name(".exit.data", ".exit.text", "cleanup_module", rank_exit);
  }

  void write_module_record() {
    out_section &rec = out_.add(".vok.linkonce.this_module", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 64);
    rec.data.assign(sizeof(module), 0);
    std::memcpy(rec.data.data() + offsetof(module, name), opt_.name.data(), opt_.name.size());
    if (init_symbol_) rec.relocs.push_back({offsetof(module, init), *init_symbol_, "", R_386_32});
    if (exit_symbol_) rec.relocs.push_back({offsetof(module, exit), *exit_symbol_, "", R_386_32});
    this_module_symbol();
  }

  // Strings a skeleton section holds, ordered by their records' numbers.
  std::vector<std::string> skeleton_strings(const char *section, const char *prefix) {
    int index = obj_.find_section(section);
    if (index < 0) return {};
    std::vector<std::pair<long, std::string>> found;
    for (const elf_symbol &s : obj_.symbols) {
      if (s.sym.st_shndx != index || ELF32_ST_TYPE(s.sym.st_info) != STT_OBJECT) continue;
      long n = source_number(plain_local_name(s.name), prefix);
      const std::vector<uint8_t> &data = obj_.sections[index].data;
      if (n < 0 || s.sym.st_size == 0 || s.sym.st_value + s.sym.st_size > data.size())
        fail(std::string("stray symbol ") + s.name + " in " + section);
      const char *p = reinterpret_cast<const char *>(data.data()) + s.sym.st_value;
      found.push_back({n, std::string(p, s.sym.st_size - 1)});  // without the final NUL
    }
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> strings;
    for (auto &f : found) strings.push_back(f.second);
    return strings;
  }

  void collect_exports() {
    std::set<std::string> seen;
    for (const std::string &mark : skeleton_strings(".vok.exports", "__UNIQUE_ID_export_")) {
      size_t nul = mark.find('\0');
      std::string name = mark.substr(0, nul), ns = nul == std::string::npos ? "" : mark.substr(nul + 1);
      int id = out_.find_symbol(name);
      if (id < 0 || out_.symbols[id].section.empty() || out_.symbols[id].bind == STB_LOCAL)
        fail("exported " + name + " is not an extern \"C\" definition of this module");
      if (!seen.insert(name).second) fail(name + " exported twice");
      out_.symbols[id].rank = rank_export;
      export_kind kind = out_.symbols[id].type == STT_FUNC ? export_kind::function : export_kind::data;
      exports_.push_back({name, ns, id, kind, export_checksum(name, kind)});
    }
    if (exports_.empty()) return;
    // Exported symbols follow the source's order among the globals.
    for (size_t i = 0; i < exports_.size(); ++i) out_.symbols[exports_[i].symbol].sub_rank = int(i);

    out_section &strings = out_.add("__ksymtab_strings", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, 1, 1);
    std::map<std::string, std::pair<int, int>> string_symbols;
    for (const export_item &e : exports_) {
      uint32_t at = uint32_t(strings.data.size());
      strings.data.insert(strings.data.end(), e.name.begin(), e.name.end());
      strings.data.push_back(0);
      uint32_t ns_at = uint32_t(strings.data.size());
      strings.data.insert(strings.data.end(), e.name_space.begin(), e.name_space.end());
      strings.data.push_back(0);
      int name_sym = out_.add_symbol({"__kstrtab_" + e.name, at, uint32_t(e.name.size() + 1), STT_OBJECT,
                                      STB_LOCAL, "__ksymtab_strings", rank_other});
      int ns_sym = out_.add_symbol({"__kstrtabns_" + e.name, ns_at, uint32_t(e.name_space.size() + 1),
                                    STT_OBJECT, STB_LOCAL, "__ksymtab_strings", rank_other});
      string_symbols[e.name] = {name_sym, ns_sym};
    }
    std::vector<export_item> sorted = exports_;
    std::sort(sorted.begin(), sorted.end(), [](const export_item &a, const export_item &b) { return a.name < b.name; });
    out_section &ksymtab = out_.add("__ksymtab", SHT_PROGBITS, SHF_ALLOC, 8);
    for (const export_item &e : sorted) {
      uint32_t at = uint32_t(ksymtab.data.size());
      ksymtab.data.resize(at + sizeof(ksymtab_entry), 0);
      ksymtab.relocs.push_back({at, e.symbol, "", R_386_PC32});
      ksymtab.relocs.push_back({at + 4, string_symbols[e.name].first, "", R_386_PC32});
      ksymtab.relocs.push_back({at + 8, string_symbols[e.name].second, "", R_386_PC32});
      out_.add_symbol({"__ksymtab_" + e.name, at, sizeof(ksymtab_entry), STT_OBJECT, STB_LOCAL, "__ksymtab",
                       rank_other});
    }
    out_section &crcs = out_.add("__kcrctab", SHT_PROGBITS, SHF_ALLOC, 4);
    for (const export_item &e : sorted) {
      uint32_t at = uint32_t(crcs.data.size());
      crcs.data.resize(at + 4);
      store_u32(crcs.data, at, e.crc);
      out_.add_symbol({"__crc_" + e.name, at, 4, STT_OBJECT, STB_LOCAL, "__kcrctab", rank_other});
    }
  }

  void resolve_imports() {
    std::vector<export_row> body;
    std::string error;
    if (!load_export_table(opt_.body_exports, body, error)) fail(error);
    std::vector<std::pair<std::string, std::vector<export_row>>> siblings;
    for (auto &[name, path] : opt_.siblings) {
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
    for (const std::string &name : imports_) {
      const export_row *row = find_row(body, name);
      if (row && row->kind == export_kind::layout) row = nullptr;
      for (auto &[sibling, rows] : siblings) {
        if (row) break;
        if ((row = find_row(rows, name))) used_siblings.insert(sibling);
      }
      if (!row)
        fail("unknown symbol " + name + ": neither the body (" + opt_.body_exports +
             ") nor a DEPENDS_ON module exports it");
      versions_.push_back({name, row->crc});
    }
    const export_row *layout = find_row(body, "module_layout");
    if (!layout || layout->kind != export_kind::layout) fail("the body table has no module_layout row");
    versions_.push_back({"module_layout", layout->crc});
    for (const auto &sibling : siblings) {
      if (!used_siblings.count(sibling.first)) continue;
      if (!depends_.empty()) depends_ += ",";
      depends_ += sibling.first;
    }
  }

  // Marked identifier tables, higher address first.
  std::vector<std::string> generated_aliases() {
    struct table {
      std::string section, label;
      uint32_t offset, size;
    };
    std::vector<table> tables;
    int index = obj_.find_section(".vok.device_tables");
    if (index >= 0) {
      const std::vector<uint8_t> &data = obj_.sections[index].data;
      for (const elf_reloc &r : obj_.relocs[index]) {
        if (r.offset % sizeof(vok_device_table_mark) != 0) continue;
        if (r.offset + sizeof(vok_device_table_mark) > data.size()) fail("truncated identifier table mark");
        target t = resolve(r, ".vok.device_tables");
        if (t.symbol >= 0) {
          const out_symbol &s = out_.symbols[t.symbol];
          if (s.section.empty()) fail("marked identifier table is not defined here");
          t.section = s.section;
          t.offset = s.value;
        }
        t.offset += load_u32(data, r.offset);
        const char *label = reinterpret_cast<const char *>(data.data() + r.offset + 8);
        tables.push_back({t.section, std::string(label, strnlen(label, 56)), t.offset, load_u32(data, r.offset + 4)});
      }
    }
    std::vector<std::string> order = file_order(true, false);
    auto rank = [&](const table &t) {
      return std::make_pair(std::find(order.begin(), order.end(), t.section) - order.begin(), t.offset);
    };
    std::sort(tables.begin(), tables.end(), [&](const table &a, const table &b) { return rank(a) > rank(b); });
    std::vector<std::string> aliases;
    for (const table &t : tables) {
      size_t split = t.label.find("__");
      if (split == std::string::npos) fail("bad identifier table mark " + t.label);
      std::string bus = t.label.substr(0, split);
      out_section *s = out_.find(t.section);
      if (!s || s->type == SHT_NOBITS || t.offset + uint64_t(t.size) > s->data.size())
        fail("identifier table " + t.label + " lies outside initialised data");
      std::string error;
      if (!device_table_aliases(bus, s->data.data() + t.offset, t.size, aliases, error))
        fail("identifier table " + t.label + ": " + error);
      out_.add_symbol({"__mod_device_table__kmod_" + opt_.name + "__" + t.label, t.offset, t.size, STT_OBJECT,
                       STB_LOCAL, t.section, rank_other});
    }
    return aliases;
  }

  void write_modinfo() {
    std::vector<std::string> lines = skeleton_strings(".modinfo", "__UNIQUE_ID_modinfo_");
    std::vector<uint8_t> source;
    if (!read_file(opt_.source, source)) fail("cannot read " + opt_.source);
    lines.push_back("srcversion=" + upper_hex(digest_bytes("SHA256", source)).substr(0, 23));
    for (const std::string &alias : generated_aliases()) lines.push_back("alias=" + alias);
    lines.push_back("depends=" + depends_);
    lines.push_back("intree=Y");
    lines.push_back("name=" + opt_.name);
    lines.push_back("retpoline=Y");
    lines.push_back(std::string("vermagic=") + VOK_VERMAGIC);
    out_section &info = out_.add(".modinfo", SHT_PROGBITS, SHF_ALLOC, 1);
    for (const std::string &line : lines) {
      uint32_t at = uint32_t(info.data.size());
      info.data.insert(info.data.end(), line.begin(), line.end());
      info.data.push_back(0);
      out_.add_symbol({"__UNIQUE_ID_modinfo_" + std::to_string(unique_number()), at, uint32_t(line.size() + 1),
                       STT_OBJECT, STB_LOCAL, ".modinfo", rank_other});
    }
  }

  void write_versions() {
    out_section &names = out_.add("__version_ext_names", SHT_PROGBITS, SHF_ALLOC, 32);
    out_section &crcs = out_.add("__version_ext_crcs", SHT_PROGBITS, SHF_ALLOC, 32);
    out_section &records = out_.add("__versions", SHT_PROGBITS, SHF_ALLOC, 32);
    for (const import_item &v : versions_) {
      if (v.name.size() >= sizeof(symbol_version{}.name)) fail("import name too long for __versions: " + v.name);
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
    names.data.push_back(0);
    out_.add_symbol({"____versions", 0, uint32_t(records.data.size()), STT_OBJECT, STB_LOCAL, "__versions", rank_other});
    out_.add_symbol({"____version_ext_names", 0, uint32_t(names.data.size()), STT_OBJECT, STB_LOCAL,
                     "__version_ext_names", rank_other});
    out_.add_symbol({"____version_ext_crcs", 0, uint32_t(crcs.data.size()), STT_OBJECT, STB_LOCAL,
                     "__version_ext_crcs", rank_other});
  }

  static void append_note(std::vector<uint8_t> &out, const std::string &owner, uint32_t type,
                          const std::vector<uint8_t> &desc) {
    size_t at = out.size();
    out.resize(at + 12);
    store_u32(out, at, uint32_t(owner.size() + 1));
    store_u32(out, at + 4, uint32_t(desc.size()));
    store_u32(out, at + 8, type);
    out.insert(out.end(), owner.begin(), owner.end());
    out.resize(align_up(uint32_t(out.size() + 1), 4), 0);
    out.insert(out.end(), desc.begin(), desc.end());
    out.resize(align_up(uint32_t(out.size()), 4), 0);
  }

  void write_notes() {
    std::vector<uint8_t> property(24, 0);
    store_u32(property, 0, 0xC0010001u);  // x86 features used: base x86
    store_u32(property, 4, 4);
    store_u32(property, 8, 1);
    store_u32(property, 12, 0xC0010002u);  // x86 ISA used: none recorded
    store_u32(property, 16, 4);
    store_u32(property, 20, 0);
    append_note(out_.add(".note.vok.property", SHT_NOTE, SHF_ALLOC, 4).data, "VOK", 5, property);

    std::vector<uint8_t> id_input = object_bytes_;
    id_input.insert(id_input.end(), opt_.name.begin(), opt_.name.end());
    append_note(out_.add(".note.vok.build-id", SHT_NOTE, SHF_ALLOC, 4).data, "VOK", 3,
                digest_bytes("SHA1", id_input));

    out_section &kernel = out_.add(".note.Varnu", SHT_NOTE, SHF_ALLOC, 4);
    append_note(kernel.data, "Varnu", 0x101, std::vector<uint8_t>(4, 0));
    uint32_t second = uint32_t(kernel.data.size());
    append_note(kernel.data, "Varnu", 0x100, std::vector<uint8_t>(1, 0));
    out_.add_symbol({"__UNIQUE_ID_note_" + std::to_string(unique_number()), 0, second, STT_OBJECT, STB_LOCAL,
                     ".note.Varnu", rank_other});
    out_.add_symbol({"__UNIQUE_ID_note_" + std::to_string(unique_number()), second,
                     uint32_t(kernel.data.size()) - second, STT_OBJECT, STB_LOCAL, ".note.Varnu", rank_other});
    out_.add(".note.VOK-stack", SHT_PROGBITS, 0, 1);
  }

  void finish_attributes() {
    for (out_section &s : out_.sections) {
      for (const section_kind &k : copied_sections) {
        if (s.name != k.name) continue;
        if (k.align) s.align = k.align;
        s.flags = k.flags;
      }
      if (s.name == ".rodata" && rodata_strings_only_) {
        s.flags = SHF_ALLOC | SHF_MERGE | SHF_STRINGS;
        s.entsize = 1;
      }
      if (s.name == ".comment") s.entsize = 1;
    }
    for (const auto &[name, align] : opt_.section_aligns) {
      out_section *s = out_.find(name);
      if (!s) fail("alignment given for " + name + ", which the file does not hold");
      s->align = align;
    }
  }

  void arrange() {
    bool exit_first = exit_text_place_ >= 0 && init_text_place_ >= 0 && exit_text_place_ < init_text_place_;
    std::vector<std::string> order = file_order(out_.find(".rodata") != nullptr, exit_first);
    std::deque<out_section> arranged;
    for (const std::string &name : order)
      if (out_section *s = out_.find(name)) arranged.push_back(std::move(*s));
    if (arranged.size() != out_.sections.size()) fail("internal: a section has no place in the file order");
    out_.sections = std::move(arranged);
  }

  void write_export_table() {
    std::string text = "# Exports of module " + opt_.name + " (format: body_api/body_exports.tsv)\n";
    for (const export_item &e : exports_) text += format_export_row({e.name, e.name_space, e.kind, e.crc});
    if (!write_file(opt_.exports_out, std::vector<uint8_t>(text.begin(), text.end())))
      fail("cannot write " + opt_.exports_out);
  }

  const options &opt_;
  elf_object obj_;
  std::vector<uint8_t> object_bytes_;
  module_image out_;
  std::vector<placement> where_;
  std::vector<int> sym_map_;
  std::vector<std::string> imports_;
  std::vector<export_item> exports_;
  std::vector<import_item> versions_;
  std::string depends_;
  std::optional<int> init_symbol_, exit_symbol_;
  bool rodata_strings_only_ = true;
  long init_text_place_ = -1, exit_text_place_ = -1;  // source places of the first pieces
  int next_unique_ = 0;
};

bool parse_options(int argc, char **argv, options &opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--name") opt.name = value;
    else if (key == "--object") opt.object = value;
    else if (key == "--source") opt.source = value;
    else if (key == "--body-exports") opt.body_exports = value;
    else if (key == "--output") opt.output = value;
    else if (key == "--exports-out") opt.exports_out = value;
    else if (key == "--sibling" && value.find('=') != std::string::npos)
      opt.siblings.push_back({value.substr(0, value.find('=')), value.substr(value.find('=') + 1)});
    else if (key == "--align" && value.find('=') != std::string::npos) {
      unsigned long align = std::strtoul(value.c_str() + value.find('=') + 1, nullptr, 10);
      if (align == 0 || align > 4096 || (align & (align - 1))) return false;
      opt.section_aligns[value.substr(0, value.find('='))] = uint32_t(align);
    } else return false;
  }
  return argc % 2 == 1 && !opt.name.empty() && !opt.object.empty() && !opt.source.empty() &&
         !opt.body_exports.empty() && !opt.output.empty() && !opt.exports_out.empty();
}

}  // namespace

int main(int argc, char **argv) {
  options opt;
  if (!parse_options(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: modfinish --name N --object O --source S --body-exports T "
                 "[--sibling NAME=EXPORTS]... [--align SECTION=N]... --output KO --exports-out EXPORTS\n");
    return 2;
  }
  try {
    finisher(opt).run();
  } catch (const failure &f) {
    std::fprintf(stderr, "modfinish: %s: %s\n", opt.name.c_str(), f.message.c_str());
    std::remove(opt.output.c_str());
    return 1;
  }
  return 0;
}
