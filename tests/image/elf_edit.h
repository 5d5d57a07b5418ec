// Pointers into an ELF32 file held in memory, for tests that read or damage
// a body.
#pragma once
#include <elf.h>

#include <cstring>
#include <string>

#include "file_bytes.h"

// Points into the vector's storage, as do the pointers from the other helpers: fetch it again
// after a resize, which may move the bytes.
inline Elf32_Ehdr *elf_header(image::bytes &f) { return reinterpret_cast<Elf32_Ehdr *>(f.data()); }

inline Elf32_Phdr *elf_load_segment(image::bytes &f, int nth) {
  Elf32_Ehdr *eh = elf_header(f);
  for (int i = 0; i < eh->e_phnum; i++) {
    auto *ph = reinterpret_cast<Elf32_Phdr *>(f.data() + eh->e_phoff) + i;
    // nth drops only at PT_LOAD entries because && stops early, so other segment types are not
    // counted; 0 is the first.
    if (ph->p_type == PT_LOAD && nth-- == 0) return ph;
  }
  return nullptr;
}

inline Elf32_Shdr *elf_section(image::bytes &f, int index) {
  return reinterpret_cast<Elf32_Shdr *>(f.data() + elf_header(f)->e_shoff) + index;
}

inline Elf32_Shdr *elf_section(image::bytes &f, const std::string &name) {
  Elf32_Ehdr *eh = elf_header(f);
  // Section names are offsets into the string table section that e_shstrndx selects.
  const char *names = reinterpret_cast<const char *>(f.data()) + elf_section(f, eh->e_shstrndx)->sh_offset;
  for (int i = 0; i < eh->e_shnum; i++)
    if (name == names + elf_section(f, i)->sh_name) return elf_section(f, i);
  return nullptr;
}

// The first R_386_32 relocation of a loaded section.
inline Elf32_Rel *elf_first_abs_reloc(image::bytes &f) {
  Elf32_Ehdr *eh = elf_header(f);
  for (int i = 0; i < eh->e_shnum; i++) {
    Elf32_Shdr *s = elf_section(f, i);
    // sh_info is the index of the section being relocated; without SHF_ALLOC that section is not
    // loaded, as with debug information.
    if (s->sh_type != SHT_REL || !(elf_section(f, s->sh_info)->sh_flags & SHF_ALLOC)) continue;
    auto *r = reinterpret_cast<Elf32_Rel *>(f.data() + s->sh_offset);
    for (size_t k = 0; k < s->sh_size / sizeof *r; k++)
      if (ELF32_R_TYPE(r[k].r_info) == R_386_32) return &r[k];
  }
  return nullptr;
}
