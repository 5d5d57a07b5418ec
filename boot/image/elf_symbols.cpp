/*
 * Flattens a linked ELF32 file into one buffer indexed by address and a map from symbol names to
 * values. Section contents are laid down first, then the names are read through each symbol
 * table's linked string table. A file that yields no symbol is refused.
 */
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>

namespace image {

bool read_linked_part(const bytes &elf, linked_part &part, std::string &error) {
  part = linked_part{};
  if (elf.size() < sizeof(Elf32_Ehdr) || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 ||
      elf[EI_CLASS] != ELFCLASS32) {
    error = "not an ELF32 file";
    return false;
  }
  auto eh = record_at<Elf32_Ehdr>(elf, 0);
  if (eh.e_shentsize != sizeof(Elf32_Shdr) ||
      !in_bounds(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr), elf.size())) {
    error = "section headers outside the file";
    return false;
  }
  std::vector<Elf32_Shdr> sh;
  for (unsigned i = 0; i < eh.e_shnum; i++)
    sh.push_back(record_at<Elf32_Shdr>(elf, eh.e_shoff + i * sizeof(Elf32_Shdr)));
  for (const Elf32_Shdr &s : sh) {
    if (!(s.sh_flags & SHF_ALLOC) || s.sh_type == SHT_NOBITS || s.sh_size == 0) continue;
    // The 1 GiB limit bounds the buffer and keeps the 32-bit sums below from wrapping.
    if (!in_bounds(s.sh_offset, s.sh_size, elf.size()) || uint64_t{s.sh_addr} + s.sh_size > (1u << 30)) {
      error = "section outside the file";
      return false;
    }
    // Growing fills with zeros, so sections at 0 to 0x100 and 0x200 to 0x280 give 0x280 bytes with
    // a zero gap.
    if (part.flat.size() < s.sh_addr + s.sh_size) part.flat.resize(s.sh_addr + s.sh_size);
    std::memcpy(part.flat.data() + s.sh_addr, elf.data() + s.sh_offset, s.sh_size);
  }
  for (const Elf32_Shdr &s : sh) {
    if (s.sh_type != SHT_SYMTAB) continue;
    if (s.sh_link >= sh.size() || !in_bounds(s.sh_offset, s.sh_size, elf.size())) {
      error = "symbol table outside the file";
      return false;
    }
    const Elf32_Shdr &str = sh[s.sh_link];
    if (!in_bounds(str.sh_offset, str.sh_size, elf.size())) {
      error = "string table outside the file";
      return false;
    }
    for (size_t off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym)) {
      auto sym = record_at<Elf32_Sym>(elf, s.sh_offset + off);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= str.sh_size) continue;
      const char *name = reinterpret_cast<const char *>(elf.data()) + str.sh_offset + sym.st_name;
      // emplace keeps the first value when a name occurs again, so the order of the symbol table
      // decides between duplicates.
      part.symbols.emplace(std::string(name, strnlen(name, str.sh_size - sym.st_name)), sym.st_value);
    }
  }
  if (part.symbols.empty()) {
    error = "no symbol table";
    return false;
  }
  return true;
}

}  // namespace image
