// The body's CRC-32s: reflected polynomial 0xEDB88320 and MSB-first
// polynomial 0x04C11DB7, one table step per byte, no final inversion
// (callers choose seed and inversion).
#include <cstdint>
#include <cstddef>

namespace {

struct crc_table {
  uint32_t entry[256];
  constexpr crc_table() : entry{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
      entry[i] = c;
    }
  }
};
constexpr crc_table table;

struct crc_table_be {
  uint32_t entry[256];
  constexpr crc_table_be() : entry{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int bit = 0; bit < 8; ++bit) c = (c << 1) ^ ((c & 0x80000000u) ? 0x04C11DB7u : 0);
      entry[i] = c;
    }
  }
};
constexpr crc_table_be table_be;

}  // namespace

extern "C" uint32_t crc32_le(uint32_t crc, const unsigned char *p, size_t len) {
  while (len--) crc = (crc >> 8) ^ table.entry[(crc ^ *p++) & 0xFF];
  return crc;
}

extern "C" uint32_t crc32_be(uint32_t crc, const unsigned char *p, size_t len) {
  while (len--) crc = (crc << 8) ^ table_be.entry[(crc >> 24) ^ *p++];
  return crc;
}
