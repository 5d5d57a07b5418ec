// What the unpacking harnesses share: output areas mapped at their physical
// addresses, one guarded unpack_kernel call, and a reference for what the
// call leaves in its area, built from the inflated data alone and not from
// the unpacking's own order: every loadable segment's file bytes at its
// place, listed words grown by the displacement. Bytes whose value the
// reference cannot know are skipped.
#pragma once
#include <elf.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console.h"
#include "fuzz_support.h"
#include "heap.h"
#include "machine_fake.h"
#include "port_io.h"
#include "unpack.h"

// Maps cap bytes at each output, with an inaccessible page before them, and
// sets up what unpacking touches besides: port access, a silent console.
template <size_t count>
void set_up_unpacking(const uint32_t (&outputs)[count], uint32_t cap) {
  for (uint32_t output : outputs) {
    void *want = reinterpret_cast<void *>(uintptr_t(output - fuzz_page));
    void *got = mmap(want, cap + 2 * fuzz_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want || mprotect(want, fuzz_page, PROT_NONE)) std::abort();
  }
  install_port_io_hooks();
  console_state = {};
  console_text_buffer = 0;
}

struct unpack_outcome {
  uint32_t result = unpack_failed;
  bool halted = false;             // stopped through fatal_error
  const char *reported = nullptr;  // the callback's text
};

inline const char *unpack_reported;
inline void record_unpack_error(const char *message) { unpack_reported = message; }

// unpack_kernel into the area of area bytes at output, in a mapping of cap
// bytes: the pages past the area's last one are inaccessible for the call
// and the bytes between its end and that page must keep their values.
inline unpack_outcome unpack_in_guarded_area(uint32_t output, uint32_t area, uint32_t cap) {
  constexpr uint8_t canary = 0xA5;
  uint32_t mapped_end = (area + fuzz_page - 1) & ~(fuzz_page - 1);
  uint8_t *base = reinterpret_cast<uint8_t *>(uintptr_t(output));
  if (mprotect(base + mapped_end, cap + fuzz_page - mapped_end, PROT_NONE)) std::abort();
  std::fill(base + area, base + mapped_end, canary);

  heap_setup();
  heap_bump = 0;
  heap_live_blocks = 0;
  unpack_reported = nullptr;
  unpack_outcome out;
  out.halted =
      machine_fake::runs_to_halt([&] { out.result = unpack_kernel(output, 0, record_unpack_error); });
  out.reported = unpack_reported;

  FUZZ_CHECK(std::all_of(base + area, base + mapped_end, [](uint8_t b) { return b == canary; }));
  if (mprotect(base + mapped_end, cap + fuzz_page - mapped_end, PROT_READ | PROT_WRITE)) std::abort();
  if (!out.halted) FUZZ_CHECK(heap_live_blocks == 0);
  return out;
}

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
