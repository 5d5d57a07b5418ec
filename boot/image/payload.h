// The kernel payload: the inflated form (body ELF, zero word, relocation
// list) and its gzip member.
#pragma once
#include <cstdint>
#include <vector>

#include "file_bytes.h"

namespace image {

constexpr size_t gzip_header_length = 10;

// The list (its zero word first) starts at list_at or right after the ELF
// file, whichever is later: the segment moves must not reach it.
bytes inflated_payload(const bytes &elf, const std::vector<uint32_t> &relocs, size_t list_at);

// One gzip member, flag byte 0, deflated at libdeflate's highest level.
bytes gzip_member(const bytes &data);

struct inflate_result {
  bool ok = false;
  bytes output;
  // Largest lead of inflated output over consumed deflate input, measured
  // from the input position before each step: how far below its input an
  // in-place inflation may start writing.
  uint64_t max_lead = 0;
};

// Inflates a gzip member (fixed 10-byte header) in small output steps.
inflate_result inflate_member(const uint8_t *member, size_t length);

}  // namespace image
