// Character classes of the 256 byte values (ISO 8859-1).
#pragma once
#include <stdint.h>

enum char_class_bit : uint8_t {
  char_upper = 0x01,
  char_lower = 0x02,
  char_digit = 0x04,
  char_control = 0x08,
  char_punct = 0x10,
  char_space = 0x20,  // 0x09-0x0D, 0x20, 0xA0
  char_hex_letter = 0x40,
  char_hard_space = 0x80,
};

extern const uint8_t ctype_table[256];

inline bool is_space_char(char c) { return ctype_table[static_cast<uint8_t>(c)] & char_space; }
