// Relocations of the module file: the object's, onto the places its
// pieces took, against kept symbols or section symbols.
#include "relocations.h"

#include <elf.h>

namespace {

// Carries the object's i386 relocations over to the gathered sections. copy_relocations walks the
// input sections that got a place, lets fixed_type settle the type and resolve_target pick a kept
// symbol or a section, and shifts each place by its piece's offset. It reads st.where and
// st.sym_map, so copy_sections and copy_symbols must have run first.
uint32_t fixed_type(uint32_t type, const std::string &where) {
  if (type == R_386_32 || type == R_386_PC32) return type;
  if (type == R_386_PLT32) return R_386_PC32;  // no PLT in a module: the same word
  fail("relocation type " + std::to_string(type) + " in " + where + " (modules are built without PIC)");
}

}  // namespace

reloc_target resolve_target(const finish_state &st, const elf_reloc &r, const std::string &where) {
  const elf_symbol &s = st.obj.symbols[r.symbol];
  uint8_t type = ELF32_ST_TYPE(s.sym.st_info);
  uint8_t bind = ELF32_ST_BIND(s.sym.st_info);
  bool local =
      (bind == STB_LOCAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) && s.sym.st_shndx != SHN_UNDEF;
  if (!local) {
    if (st.sym_map[r.symbol] < 0) fail("relocation in " + where + " against dropped symbol " + s.name);
    return {st.sym_map[r.symbol], "", 0};
  }
  if (s.sym.st_shndx >= st.where.size() || st.where[s.sym.st_shndx].section.empty())
    fail("relocation in " + where + " into a section the file does not keep");
  const placement &at = st.where[s.sym.st_shndx];
  return {-1, at.section, at.offset + (type == STT_SECTION ? 0 : s.sym.st_value)};
}

void copy_relocations(finish_state &st) {
  for (size_t i = 1; i < st.obj.sections.size(); ++i) {
    if (st.where[i].section.empty() || st.obj.relocs[i].empty()) continue;
    out_section &out = *st.out.find(st.where[i].section);
    for (const elf_reloc &r : st.obj.relocs[i]) {
      uint32_t type = fixed_type(r.type, st.obj.sections[i].name);
      reloc_target t = resolve_target(st, r, st.obj.sections[i].name);
      uint32_t place = st.where[i].offset + r.offset;
      // The addend lives in the patched word, so the target's offset is added to what is there: a
      // word of 4 against a local at 0x10 in a piece placed at 0x20 becomes 0x34.
      if (t.symbol < 0) store_u32(out.data, place, load_u32(out.data, place) + t.offset);
      out.relocs.push_back({place, t.symbol, t.section, type});
    }
  }
}
