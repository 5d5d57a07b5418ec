// Physical memory reached by flat 32-bit addressing (paging off): an address
// is a pointer. Host tests map the addresses they use.
#pragma once
#include <stdint.h>

inline const uint8_t *phys_bytes(uint32_t address) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
  // Hide the constant from the optimiser: fixed low addresses such as the
  // BIOS data area would otherwise be taken for null-pointer arithmetic.
  asm("" : "+r"(p));
  return p;
}

// Little-endian reads of any alignment.
inline uint16_t phys_read16(uint32_t address) {
  const uint8_t *p = phys_bytes(address);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t phys_read32(uint32_t address) {
  const uint8_t *p = phys_bytes(address);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t phys_read64(uint32_t address) {
  return phys_read32(address) | static_cast<uint64_t>(phys_read32(address + 4)) << 32;
}
