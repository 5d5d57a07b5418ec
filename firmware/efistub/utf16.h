// UTF-16 as the firmware hands it over, measured for its UTF-8 form.
#pragma once
#include <stdint.h>

inline bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Unit i of little-endian UTF-16 text read bytewise: the text may lie at an
// odd address (behind a device path of odd length in a boot-option record).
inline uint16_t utf16_unit(const uint8_t *text, uint32_t i) {
  return static_cast<uint16_t>(text[2 * i] | text[2 * i + 1] << 8);
}

// UTF-8 bytes of the character at unit i and, in *taken, the units it
// spans: 2 for a surrogate pair; a lone surrogate becomes U+FFFD (3 bytes).
// Unit i + 1 is read only after a high surrogate.
inline int utf8_bytes_of(const uint8_t *text, uint32_t i, int *taken) {
  uint32_t unit = utf16_unit(text, i);
  *taken = 1;
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  if (is_high_surrogate(unit) && is_low_surrogate(utf16_unit(text, i + 1))) {
    *taken = 2;
    return 4;
  }
  return 3;
}
