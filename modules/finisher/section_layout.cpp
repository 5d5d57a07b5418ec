// Section and symbol layout: which output section gathers each input
// section, the format's attributes and order of the sections, and the
// symbols the file keeps.
#include "section_layout.h"

#include <elf.h>

#include <algorithm>
#include <deque>

#include "local_names.h"
#include "module_records.h"

namespace {

// Section attributes of the format; align 0: as much as the pieces need.
struct section_kind {
  const char *name;
  uint32_t type;
  uint32_t flags;
  uint32_t align;
};

// copied_kind and finish_section_attributes both look names up here, so a further kind of input
// section needs a row in this table and a place in file_order.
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
  // Exact names are tried before the prefixes: ".data..read_mostly" also begins with ".data." and
  // would otherwise land in ".data".
  for (const section_kind &k : copied_sections)
    if (input == k.name) return &k;
  // The added dot keeps the match to whole name parts: ".init.text.7" goes to ".init.text", while
  // ".textual" matches nothing and yields null, which copy_sections reports as an unexpected
  // section.
  for (const char *base : {".text", ".rodata", ".data", ".bss", ".init.text", ".exit.text"})
    if (input.rfind(std::string(base) + ".", 0) == 0) return copied_kind(base);
  return nullptr;
}

// Sections consumed by the finisher: what the skeleton leaves for it.
bool consumed(const std::string &name) {
  return name == ".modinfo" || name == ".vok.exports" || name == ".vok.device_tables";
}

bool dropped(const std::string &name) { return name == ".note.GNU-stack" || name == ".note.gnu.property"; }

// What an input section asks of its place: a power of two the file can hold.
uint32_t piece_alignment(const finish_state &st, const elf_section &in) {
  // ELF allows 0 for "no constraint"; it counts as 1 so that the arithmetic below and in
  // copy_sections holds.
  uint32_t align = std::max<uint32_t>(1, in.header.sh_addralign);
  std::string asked = st.opt.object + ": section " + in.name + " asks for alignment " + std::to_string(align);
  // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 12 & 11 is 8 and fails.
  if (align & (align - 1)) fail(asked + ", which is not a power of two");
  if (align > max_section_align)
    fail(asked + ", above the " + std::to_string(max_section_align) + " a module section may have");
  return align;
}

}  // namespace

// The list must name every section the file can hold, because arrange_sections fails on one that
// is not in it. Names without a section are skipped there.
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
  order.insert(order.end(), {"__ksymtab_strings", "__version_ext_names", "__version_ext_crcs", "__versions",
                             ".comment", ".note.VOK-stack"});
  return order;
}

void copy_sections(finish_state &st) {
  // st.where runs parallel to the input sections. An entry whose section name stays empty marks an
  // input without a place, which copy_symbols and the relocation code test for.
  st.where.resize(st.obj.sections.size());
  // Whole sections, then per-function pieces, then the cold parts, which
  // end ".text".
  auto pass_of = [](const std::string &name, const section_kind &kind) {
    return name == kind.name ? 0 : name == ".text.unlikely" ? 2 : 1;
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t i = 1; i < st.obj.sections.size(); ++i) {
      const elf_section &in = st.obj.sections[i];
      uint32_t type = in.header.sh_type;
      // These tables are not copied as bytes: copy_symbols and copy_relocations rebuild their
      // content for the new layout.
      if (type == SHT_SYMTAB || type == SHT_STRTAB || type == SHT_REL) continue;
      if (type == SHT_GROUP) continue;  // one object: every member is kept
      if (consumed(in.name) || dropped(in.name)) continue;
      const section_kind *kind = copied_kind(in.name);
      if (!kind) fail("unexpected section " + in.name + " in " + st.opt.object);
      // pass_of gives each input one pass, so it is placed once, and within a pass the object's
      // own order is kept.
      if (pass_of(in.name, *kind) != pass) continue;
      // Any other type leaves the bytes unread, however large its size.
      if (type != kind->type)
        fail(st.opt.object + ": section " + in.name + " has type " + std::to_string(type) + ", not " +
             (kind->type == SHT_NOBITS ? "NOBITS" : "PROGBITS"));
      uint32_t align = piece_alignment(st, in);
      out_section *out = st.out.find(kind->name);
      if (!out) out = &st.out.add(kind->name, kind->type, kind->flags, 1);
      out->align = std::max(out->align, align);
      // needed_align remembers what the pieces themselves ask for, apart from align, which
      // finish_section_attributes may replace; it is the lower bound for later changes.
      out->needed_align = std::max(out->needed_align, align);
      uint64_t at = align_up(out->type == SHT_NOBITS ? out->nobits_size : out->data.size(), align);
      // The sum is taken in 64 bits, so an oversized piece is caught here instead of wrapping
      // round to a small offset.
      if (at + in.header.sh_size > UINT32_MAX)
        fail(st.opt.object + ": section " + out->name + " would pass 4 GiB with " + in.name);
      if (out->type == SHT_NOBITS) {
        st.where[i] = {out->name, uint32_t(at)};
        // A NOBITS section has no bytes in the file, so only its size counter grows.
        out->nobits_size = uint32_t(at + in.header.sh_size);
      } else {
        // Zeros fill the gap up to the aligned start: after 10 bytes, a piece with alignment 16
        // begins at 16.
        out->data.resize(at, 0);
        st.where[i] = {out->name, uint32_t(out->data.size())};
        out->data.insert(out->data.end(), in.data.begin(), in.data.end());
      }
      if (out->name == ".rodata") {
        bool strings = (in.header.sh_flags & SHF_STRINGS) && in.header.sh_entsize == 1;
        // One piece that is not made of one-byte strings clears the flag for good, since the whole
        // of ".rodata" can be marked mergeable only if all its pieces are.
        st.rodata_strings_only = st.rodata_strings_only && strings;
      }
      if (out->name == ".init.text" || out->name == ".exit.text") {
        long place = source_number(in.name, out->name + ".");
        long &first = out->name == ".init.text" ? st.init_text_place : st.exit_text_place;
        // The smallest number stands for the section: ".exit.text.3" and ".exit.text.8" leave 3.
        // With ".init.text.5" as the first init function, arrange_sections then puts the exit text
        // first.
        if (place >= 0 && (first < 0 || place < first)) first = place;
      }
    }
  }
  // Every file holds these, empty when the source has none.
  if (!st.out.find(".bss")) st.out.add(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 1);
  if (!st.out.find(".data")) st.out.add(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 1);
  if (!st.out.find(".text")) st.out.add(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16);
  if (!st.out.find("__mcount_loc")) st.out.add("__mcount_loc", SHT_PROGBITS, SHF_ALLOC, 1);
  if (!st.out.find(".comment")) st.out.add(".comment", SHT_PROGBITS, SHF_MERGE | SHF_STRINGS, 1, 1);
}

void copy_symbols(finish_state &st) {
  // -1 means the input symbol has no counterpart in the file; resolve_target fails on a non-local
  // relocation against one.
  st.sym_map.assign(st.obj.symbols.size(), -1);
  for (size_t i = 1; i < st.obj.symbols.size(); ++i) {
    const elf_symbol &in = st.obj.symbols[i];
    uint8_t type = ELF32_ST_TYPE(in.sym.st_info), bind = ELF32_ST_BIND(in.sym.st_info);
    uint16_t shndx = in.sym.st_shndx;
    std::string plain = plain_local_name(in.name);
    long n = -1;
    for (const char *prefix :
         {"__UNIQUE_ID_modinfo_", "__UNIQUE_ID_export_", "__UNIQUE_ID_device_table_", "__UNIQUE_ID_ddebug_",
          "__UNIQUE_ID_addressable_init_module", "__UNIQUE_ID_addressable_cleanup_module"})
      n = std::max(n, source_number(plain, prefix));
    // Runs before any symbol is skipped, so the numbers of records that do not stay in the file
    // count too. If 4 and 9 are found, next_unique ends at 10 or more; other names give n = -1 and
    // change nothing.
    st.next_unique = std::max<int>(st.next_unique, int(n) + 1);
    if (type == STT_FILE || type == STT_SECTION) continue;
    if (shndx == SHN_UNDEF) {
      if (bind == STB_LOCAL) continue;
      if (is_mangled(in.name)) fail("import " + plain + " has a C++ name: declare it extern \"C\"");
      // The source only declares this object, but the file defines it itself, so it is bound to
      // the module record and must not become an import.
      if (in.name == "__this_module") {
        st.sym_map[i] = this_module_symbol(st);
        continue;
      }
      // A name already in the output is reused, so st.imports gets it once.
      int id = st.out.find_symbol(in.name);
      if (id < 0) {
        id = st.out.add_symbol({in.name, 0, 0, STT_NOTYPE, STB_GLOBAL, "", rank_import});
        st.imports.push_back(in.name);
      }
      st.sym_map[i] = id;
      continue;
    }
    // Reserved indices are not section numbers and must be turned away before st.where is indexed
    // with one.
    if (shndx >= SHN_LORESERVE) fail("symbol " + plain + " is absolute or common");
    const placement &at = st.where[shndx];
    if (at.section.empty()) continue;  // a skeleton record the finisher rewrites
    // Weak definitions (inline functions, their statics) serve this
    // module alone: the loader binds imports to exports only.
    if (bind == STB_LOCAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) {
      // Values become relative to the output section: a symbol at 8 in a piece placed at 0x40 gets
      // 0x48.
      st.sym_map[i] = st.out.add_symbol(
          {plain, in.sym.st_value + at.offset, in.sym.st_size, type, STB_LOCAL, at.section, rank_other});
    } else {
      // Only names that stay global are held to C naming; weak C++ inline functions took the
      // branch above and became locals.
      if (is_mangled(in.name)) fail("global " + plain + " has a C++ name: declare it extern \"C\"");
      st.sym_map[i] = st.out.add_symbol(
          {in.name, in.sym.st_value + at.offset, in.sym.st_size, type, bind, at.section, rank_other});
    }
  }
}

int this_module_symbol(finish_state &st) {
  int id = st.out.find_symbol("__this_module");
  if (id < 0)
    id = st.out.add_symbol({"__this_module", 0, sizeof(module), STT_OBJECT, STB_GLOBAL,
                            ".vok.linkonce.this_module", rank_this_module});
  return id;
}

void finish_section_attributes(finish_state &st) {
  for (out_section &s : st.out.sections) {
    for (const section_kind &k : copied_sections) {
      if (s.name != k.name) continue;
      // The format's alignment, unless a piece needs more.
      if (k.align) s.align = std::max(k.align, s.needed_align);
      s.flags = k.flags;
    }
    // Must follow the loop above, which has just set the plain flags of ".rodata".
    if (s.name == ".rodata" && st.rodata_strings_only) {
      s.flags = SHF_ALLOC | SHF_MERGE | SHF_STRINGS;
      s.entsize = 1;
    }
    if (s.name == ".comment") s.entsize = 1;
  }
  // Applied last, so an option may also go below the format's value: ".text" whose pieces need 4
  // can drop from 16 to 8, but not to 2.
  for (const auto &[name, align] : st.opt.section_aligns) {
    out_section *s = st.out.find(name);
    if (!s) fail("alignment given for " + name + ", which the file does not hold");
    if (align < s->needed_align)
      fail("alignment " + std::to_string(align) + " given for " + name + " is below the " +
           std::to_string(s->needed_align) + " that a piece of it needs in " + st.opt.object);
    s->align = align;
  }
}

void arrange_sections(finish_state &st) {
  // Both places must be known; if either is -1, the init text stays first.
  bool exit_first =
      st.exit_text_place >= 0 && st.init_text_place >= 0 && st.exit_text_place < st.init_text_place;
  std::vector<std::string> order = file_order(st.out.find(".rodata") != nullptr, exit_first);
  std::deque<out_section> arranged;
  for (const std::string &name : order)
    if (out_section *s = st.out.find(name)) arranged.push_back(std::move(*s));
  // A section left out of the order would vanish without notice when the list is replaced, so the
  // counts must agree.
  if (arranged.size() != st.out.sections.size()) fail("internal: a section has no place in the file order");
  // Replaces the container, so pointers obtained from st.out.find before this call must not be
  // used after it.
  st.out.sections = std::move(arranged);
}
