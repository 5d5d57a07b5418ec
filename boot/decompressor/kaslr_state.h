// The tables and limits of the load-address choice, shared by its steps:
// option reading, the memory walks and slot collection.
#pragma once
#include <stdint.h>

constexpr uint64_t kaslr_slot_size = 16u << 20;  // also the slot alignment
constexpr uint64_t kaslr_initial_limit = 512u << 20;
constexpr uint32_t kaslr_cmdline_bound = 2047;
constexpr unsigned avoid_range_rows = 8;
constexpr unsigned avoid_memmap_first_row = 4;
constexpr unsigned memmap_range_max = 4;
constexpr unsigned slot_range_max = 100;

// [start, start + size)
struct mem_range {
  uint64_t start;
  uint64_t size;
};

// Candidates start, start + 16 MiB, ..., each with room for the image.
struct slot_run {
  uint64_t start;
  uint32_t count;
};

extern mem_range avoid_range[avoid_range_rows];
extern slot_run slot_range[slot_range_max];
extern uint64_t load_address_limit;
extern int32_t memmap_range_count;
extern uint8_t memmap_too_many;
extern uint32_t slot_range_count;
extern uint32_t slot_total;

// The end of a range, held at the top of the address space instead of
// wrapping past it.
inline uint64_t mem_range_end(uint64_t start, uint64_t size) {
  uint64_t end = start + size;
  return end < start ? ~0ull : end;
}

// Back to the state before any choice: nothing avoided, no slots, no
// "memmap" ranges, the initial limit.
void reset_load_address_choice();
// Reads "memmap" and "mem" from a copy of the line: avoided ranges and a
// lower limit.
void read_kaslr_options(const char *line);
// Appends the slot runs of one usable region.
void collect_slot_ranges(mem_range region, uint32_t minimum, uint32_t image_size);
// The slot that a random value picks: value mod slot_total counts through
// the slot runs in order. Needs slot_total > 0.
uint64_t slot_for_random(uint32_t random);
// Hands every usable region of the firmware's memory map to
// collect_slot_ranges, until the slot table is full.
void collect_usable_memory(uint32_t minimum, uint32_t image_size);
