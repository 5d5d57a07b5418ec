// Whole-file reads and writes, and little-endian access into byte buffers.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace image {

using bytes = std::vector<uint8_t>;

bool read_file(const std::string &path, bytes &out);
bool write_file(const std::string &path, const bytes &data);

inline uint32_t get32(const bytes &b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
inline void put32(bytes &b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// Copies a record out of a buffer; the caller has checked the bounds.
template <typename T>
T record_at(const bytes &b, size_t off) {
  T t;
  std::memcpy(&t, b.data() + off, sizeof t);
  return t;
}

// True when [off, off + len) lies inside a buffer of the given size.
inline bool in_bounds(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

}  // namespace image
