// Read-only view of an i386 ELF relocatable object: sections, symbols and
// relocations, with every offset checked against the file and every
// defined symbol and relocated word checked against its section.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

struct elf_section {
  std::string name;
  Elf32_Shdr header;
  std::vector<uint8_t> data;  // empty for NOBITS
};

struct elf_symbol {
  std::string name;
  Elf32_Sym sym;
};

struct elf_reloc {
  uint32_t offset;
  uint32_t symbol;
  uint32_t type;
};

struct elf_object {
  Elf32_Ehdr header;
  std::vector<elf_section> sections;
  std::vector<elf_symbol> symbols;             // index 0 is the null symbol
  std::vector<std::vector<elf_reloc>> relocs;  // by patched section index
  std::vector<int> reloc_section_of;           // patched index -> its REL section, or -1
  uint32_t first_global = 0;
  size_t image_size = 0;  // end of the section header table

  int find_section(const std::string &name) const;
  int find_symbol(const std::string &name) const;
};

// Parses bytes as an i386 relocatable object; on failure returns false and
// says why in error.
bool read_elf_object(const std::vector<uint8_t> &bytes, elf_object &out, std::string &error);
// The header and the sections with their names only: symbols and
// relocations stay unread and unchecked.
bool read_elf_sections(const std::vector<uint8_t> &bytes, elf_object &out, std::string &error);

bool read_file(const std::string &path, std::vector<uint8_t> &bytes);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

inline uint32_t load_u32(const std::vector<uint8_t> &data, size_t offset) {
  return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
         uint32_t(data[offset + 3]) << 24;
}
inline void store_u32(std::vector<uint8_t> &data, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) data[offset + i] = uint8_t(value >> (8 * i));
}
