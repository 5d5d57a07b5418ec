// A reference for what unpack_kernel leaves in its output area, built from
// the inflated data alone and not from the unpacking's own order: every
// loadable segment's file bytes at its place, listed words grown by the
// displacement. Bytes whose value the reference cannot know are skipped.
#pragma once
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct expected_area {
  std::vector<uint8_t> bytes;
  std::vector<bool> known;

  // The 32-bit word at offset grows by displacement; false (and the word
  // no longer known) when any of its bytes was not known.
  bool add(uint32_t offset, uint32_t displacement) {
    if (uint64_t{offset} + 4 > bytes.size()) return false;
    bool whole = known[offset] && known[offset + 1] && known[offset + 2] && known[offset + 3];
    if (whole) {
      uint32_t word;
      std::memcpy(&word, &bytes[offset], 4);
      word += displacement;
      std::memcpy(&bytes[offset], &word, 4);
    }
    for (int i = 0; i < 4; ++i) known[offset + i] = whole;
    return whole;
  }

  // Offset of the first known byte that the area does not hold, or -1.
  int64_t first_difference(const uint8_t *area) const {
    for (size_t i = 0; i < bytes.size(); ++i)
      if (known[i] && bytes[i] != area[i]) return int64_t(i);
    return -1;
  }
};

// The area of area_size bytes after the segments' moves: each loadable
// segment's file bytes, taken from inflated, at its place (physical address
// less link_base). With keep_inflated the other bytes of the inflated data
// are known too (the moves write nothing else); bytes beyond it never are.
// The caller has checked that the program headers and segments lie inside
// inflated and area_size.
inline expected_area placed_segments(const std::vector<uint8_t> &inflated, uint32_t area_size,
                                     uint32_t link_base, bool keep_inflated) {
  expected_area e;
  e.bytes.assign(area_size, 0);
  e.known.assign(area_size, false);
  if (keep_inflated)
    for (size_t i = 0; i < inflated.size() && i < area_size; ++i) {
      e.bytes[i] = inflated[i];
      e.known[i] = true;
    }
  Elf32_Ehdr eh;
  std::memcpy(&eh, inflated.data(), sizeof eh);
  for (uint32_t i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    std::memcpy(&ph, &inflated[eh.e_phoff + i * sizeof ph], sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    for (uint32_t k = 0; k < ph.p_filesz; ++k) {
      e.bytes[ph.p_paddr - link_base + k] = inflated[ph.p_offset + k];
      e.known[ph.p_paddr - link_base + k] = true;
    }
  }
  return e;
}
