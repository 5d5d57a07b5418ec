#pragma once

#include <stddef.h>
#include <stdint.h>

// Reflected CRC-32 (polynomial 0xEDB88320) without final inversion.
extern "C" uint32_t crc32_le(uint32_t crc, const unsigned char *p, size_t len);
// MSB-first CRC-32 (polynomial 0x04C11DB7) without final inversion.
extern "C" uint32_t crc32_be(uint32_t crc, const unsigned char *p, size_t len);

inline uint32_t bitrev32(uint32_t x) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i, x >>= 1) r = (r << 1) | (x & 1);
  return r;
}
