// Unsigned number and size parsing.
#include "parse_number.h"

namespace {

// 0-15 for a digit character; anything else is below no base, so a large
// base cannot take a letter past 'f' or the NUL for a digit.
constexpr unsigned not_a_digit = ~0u;

unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return not_a_digit;
}

bool has_hex_prefix(const char *text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

unsigned size_suffix_shift(char c) {
  switch (c) {
    case 'K':
    case 'k':
      return 10;
    case 'M':
    case 'm':
      return 20;
    case 'G':
    case 'g':
      return 30;
    case 'T':
    case 't':
      return 40;
    case 'P':
    case 'p':
      return 50;
    case 'E':
    case 'e':
      return 60;
    default:
      return 0;
  }
}

}  // namespace

uint64_t parse_ull(const char *text, char **end, unsigned base) {
  if (base == 0) {
    if (has_hex_prefix(text) && digit_value(text[2]) < 16) {
      base = 16;
      text += 2;
    } else {
      base = text[0] == '0' ? 8 : 10;
    }
  } else if (base == 16 && has_hex_prefix(text)) {
    text += 2;
  }
  uint64_t value = 0;
  for (unsigned digit; (digit = digit_value(*text)) < base; ++text) value = value * base + digit;
  if (end) *end = const_cast<char *>(text);
  return value;
}

uint64_t parse_size(const char *text, char **end) {
  char *after;
  uint64_t value = parse_ull(text, &after, 0);
  if (after != text) {
    if (unsigned shift = size_suffix_shift(*after)) {
      uint64_t scaled = value << shift;
      value = (scaled >> shift) == value ? scaled : ~uint64_t{0};
      ++after;
    }
  }
  if (end) *end = after;
  return value;
}
