// Flat contents and symbols of a linked part (the setup or the
// protected-mode part), both linked at address 0.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "file_bytes.h"

namespace image {

struct linked_part {
  bytes flat;                               // allocated file-backed sections from address 0
  std::map<std::string, uint32_t> symbols;  // defined symbols, by name
};

bool read_linked_part(const bytes &elf, linked_part &part, std::string &error);

}  // namespace image
