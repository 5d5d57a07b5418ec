// Relocations of the module file.
#pragma once

#include <string>

#include "finish_state.h"

// Target of an input relocation, as (output section, offset) for local
// targets; symbol index otherwise.
struct reloc_target {
  int symbol = -1;
  std::string section;
  uint32_t offset = 0;
};

reloc_target resolve_target(const finish_state &st, const elf_reloc &r, const std::string &where);

// Copies the object's relocations; a local target's offset goes into the
// patched word, as an implicit addend against its section.
void copy_relocations(finish_state &st);
