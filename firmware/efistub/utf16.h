// UTF-16 as the firmware hands it over, measured for its UTF-8 form.
#pragma once
#include <stdint.h>

inline bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-8 bytes of the character at text[0] and, in *taken, the units it
// spans: 2 for a surrogate pair; a lone surrogate becomes U+FFFD (3 bytes).
// text[1] is read only after a high surrogate.
template <typename Unit>
inline int utf8_bytes_of(const Unit *text, int *taken) {
  uint32_t unit = text[0];
  *taken = 1;
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  if (is_high_surrogate(unit) && is_low_surrogate(text[1])) {
    *taken = 2;
    return 4;
  }
  return 3;
}
