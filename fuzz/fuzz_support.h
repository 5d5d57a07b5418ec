// What the fuzz targets share: an oracle check that names the rule broken,
// and a reader that turns the input into the values a harness builds from.
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: oracle failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

constexpr uint32_t fuzz_page = 4096;

// A page-aligned area of size bytes (a whole number of pages), followed by
// a page that nothing may touch: a read or write past the end faults.
inline uint8_t *area_before_guard_page(size_t size) {
  void *p = mmap(nullptr, size + fuzz_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED || mprotect(static_cast<uint8_t *>(p) + size, fuzz_page, PROT_NONE)) std::abort();
  return static_cast<uint8_t *>(p);
}

// Reads the input front to back, little-endian; past its end every read
// gives 0, so any input describes a whole case.
struct fuzz_input {
  const uint8_t *data;
  size_t size, at = 0;

  uint64_t take(unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t(at < size ? data[at++] : 0) << (8 * i);
    return v;
  }
  // True for about in_256 of 256 inputs.
  bool chance(unsigned in_256) { return take(1) < in_256; }
  std::vector<uint8_t> rest(size_t most) {
    size_t n = size - at < most ? size - at : most;
    std::vector<uint8_t> out(data + at, data + at + n);
    at += n;
    return out;
  }
};
