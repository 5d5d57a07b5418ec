// The order of the loadable segments' moves from their file offsets to their
// places (physical address less the link base): no move may overwrite file
// bytes of a segment not yet moved. The decompressor follows it at boot; the
// assembler refuses a body that it cannot place. Freestanding.
#pragma once
#include <elf.h>
#include <stdint.h>

#include "image_format.h"

namespace image {

// A loadable segment with file bytes: the only kind that is moved.
inline bool is_moved(const Elf32_Phdr &ph) { return ph.p_type == PT_LOAD && ph.p_filesz != 0; }

inline bool ranges_overlap(uint64_t a, uint64_t b, uint64_t length_a, uint64_t length_b) {
  return a < b + length_b && b < a + length_a;
}

inline uint64_t destination(const Elf32_Phdr &ph) { return uint64_t{ph.p_paddr} - kernel_phys_link_base; }

// True when placing a overwrites file bytes of b (a segment's own move may
// overlap itself: it is a memmove).
inline bool move_overwrites(const Elf32_Phdr &a, const Elf32_Phdr &b) {
  return &a != &b && ranges_overlap(destination(a), b.p_offset, a.p_filesz, b.p_filesz);
}

inline bool destinations_overlap(const Elf32_Phdr &a, const Elf32_Phdr &b) {
  return ranges_overlap(destination(a), destination(b), a.p_filesz, b.p_filesz);
}

// True when the places of two moved segments overlap; *first < *second
// name the first such pair in table order.
inline bool places_overlap(const Elf32_Phdr *phdrs, uint32_t count, uint32_t *first, uint32_t *second) {
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = i + 1; k < count; ++k)
      if (is_moved(phdrs[i]) && is_moved(phdrs[k]) && destinations_overlap(phdrs[i], phdrs[k])) {
        *first = i;
        *second = k;
        return true;
      }
  return false;
}

constexpr uint32_t segment_moved = UINT32_MAX;

// The decompressor copies the program-header table, with one word per entry
// for the move order, into its 64 KiB heap, which is empty by then; a block
// must end below the heap's end.
constexpr uint32_t placement_heap_bytes = 64 * 1024;
inline uint32_t placement_table_bytes(uint32_t count) { return count * (uint32_t{sizeof(Elf32_Phdr)} + 4); }
inline bool placement_table_fits(uint32_t count) {
  return placement_table_bytes(count) < placement_heap_bytes;
}

// Calls move(i) for the moved segments, each time the first in table order
// whose move overwrites no file bytes of a segment still waiting: table
// order itself wherever that order is safe. waiting holds one word per
// program header; afterwards it is segment_moved for every segment taken and
// a count of the segments that block it for each one left. Returns false
// when segments are left: their moves would each overwrite file bytes of
// another one left.
template <typename Move>
bool move_segments_in_safe_order(const Elf32_Phdr *phdrs, uint32_t count, uint32_t *waiting, Move &&move) {
  uint32_t left = 0;
  for (uint32_t i = 0; i < count; ++i) {
    waiting[i] = segment_moved;
    if (!is_moved(phdrs[i])) continue;
    waiting[i] = 0;
    ++left;
    for (uint32_t k = 0; k < count; ++k)
      if (is_moved(phdrs[k]) && move_overwrites(phdrs[i], phdrs[k])) ++waiting[i];
  }
  for (; left; --left) {
    uint32_t next = 0;
    while (next < count && waiting[next] != 0) ++next;
    if (next == count) return false;
    move(next);
    waiting[next] = segment_moved;
    for (uint32_t i = 0; i < count; ++i)
      if (waiting[i] != segment_moved && move_overwrites(phdrs[i], phdrs[next])) --waiting[i];
  }
  return true;
}

}  // namespace image
