// The module file under construction: output sections, their relocations
// and the symbols, laid out and written in the module format's order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Computed in 64 bits, so that no 32-bit offset wraps.
inline uint64_t align_up(uint64_t value, uint32_t align) {
  return align <= 1 ? value : (value + align - 1) / align * align;
}

struct out_reloc {
  uint32_t offset;
  int symbol;  // index into module_under_construction::symbols, or -1: the section symbol of `section`
  std::string section;  // used when symbol is -1
  uint32_t type;
};

struct out_section {
  std::string name;
  uint32_t type;
  uint32_t flags;
  uint32_t align;
  uint32_t entsize;
  std::vector<uint8_t> data;
  uint32_t nobits_size = 0;
  std::vector<out_reloc> relocs;
  uint32_t needed_align = 1;  // the largest alignment an input piece asks for
};

// Globals stand in this order of rank; equal ranks keep creation order.
enum global_rank { rank_this_module, rank_init, rank_exit, rank_export, rank_other, rank_import };

struct out_symbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;
  uint8_t bind = 0;
  std::string section;  // empty: undefined
  int rank = rank_other;
  int sub_rank = 0;  // order within the rank
};

struct module_under_construction {
  std::deque<out_section> sections;  // content sections in file order; add() keeps references
  std::vector<out_symbol> symbols;

  out_section *find(const std::string &name);
  out_section &add(const std::string &name, uint32_t type, uint32_t flags, uint32_t align,
                   uint32_t entsize = 0);
  int add_symbol(out_symbol symbol);
  int find_symbol(const std::string &name) const;

  // The ELF image: header, sections, relocation sections after ".strtab",
  // ".shstrtab", then the section header table.
  std::vector<uint8_t> write() const;
};
