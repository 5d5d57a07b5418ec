// Reads a kernel body ELF and checks that the decompressor can carry it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace image {

struct body_facts {
  bytes elf;                     // the whole file, carried as it is
  std::vector<uint32_t> relocs;  // link-time virtual addresses, ascending
  uint32_t footprint = 0;        // link base to end of the last allocated section
  uint32_t init_length = 0;      // link base to the zero-initialised data
  uint32_t text_length = 0;      // link base to end of text, 4 KiB rounded
  uint32_t init_code_offset = 0;
  uint32_t init_code_length = 0;
  uint32_t placed_end = 0;  // link base to the end of the last segment's file part
};

// Fills facts from the ELF file's bytes; on refusal returns false with the
// reason in error.
bool read_body(const bytes &elf, body_facts &facts, std::string &error);

}  // namespace image
