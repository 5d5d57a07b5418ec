// The stub's bounded formatter. It never needs 64-bit division: decimal
// digits come from 16-bit pieces of the value combined in 32-bit sums.
#include <stdarg.h>
#include <stdint.h>

#include "boot_string.h"
#include "stub_console.h"
#include "utf16.h"

namespace {

enum : uint32_t {
  // flag_signed and flag_lower are set by the conversion letter, not by the format's flag
  // characters.
  flag_zero = 1 << 0,
  flag_signed = 1 << 1,
  flag_plus = 1 << 2,
  flag_space = 1 << 3,
  flag_left = 1 << 4,
  flag_lower = 1 << 5,
  flag_alt = 1 << 6,
  flag_wide = 1 << 7,
};

enum qualifier { qual_none, qual_h, qual_hh, qual_l, qual_ll };

constexpr char digit_table[] = "0123456789ABCDEF";
constexpr int no_precision = -1;
constexpr int unlimited = 0x7FFFFFFF;

// Output with its position: bytes past the size are counted, not stored.
struct sink {
  char *dest;
  uint32_t size;
  // May run past size; vsnprintf returns it as the length of the uncut text.
  uint32_t pos;

  void put(char c) {
    if (pos < size) dest[pos] = c;
    pos++;
  }
  // A zero or negative count writes nothing, so callers pass width minus length without checking
  // it.
  void repeat(char c, int count) {
    for (; count > 0; --count) put(c);
  }
  // A multi-byte sequence goes in whole with room for the NUL after it, or
  // not at all (a NUL ends the text there); the position moves on anyway.
  void put_sequence(const char *bytes, uint32_t length) {
    if (length == 1) {
      put(bytes[0]);
      return;
    }
    // With size 10, three bytes at position 6 fill 6 to 8 and leave 9 for the NUL; at position 7
    // they don't fit and a NUL goes there. Such a miss moves pos to size or beyond, so no later
    // byte can land behind that NUL.
    if (size != 0 && pos + length - 1 < size - 1) {
      for (uint32_t i = 0; i < length; ++i) dest[pos + i] = bytes[i];
    } else if (pos < size) {
      dest[pos] = 0;
    }
    pos += length;
  }
};

// Reads a width or precision and moves the format past it. With no digits the result is 0, so
// "%.s" has precision 0. A '*' takes the number from the arguments, where it may be negative; the
// caller handles that.
int fmt_parse_int(const char **format, va_list *args) {
  const char *f = *format;
  if (*f == '*') {
    *format = f + 1;
    return va_arg(*args, int);
  }
  int value = 0;
  while (*f >= '0' && *f <= '9') value = value * 10 + (*f++ - '0');
  *format = f;
  return value;
}

// Writes exactly four digits, leading zeros included, backwards from end. For 1234, 1234 * 3277 >>
// 15 is 123, which leaves digit 4.
void fmt_put_dec4(char *end, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    uint32_t tenth = (value * 0xCCD) >> 15;  // value / 10 for value < 10000
    *--end = char('0' + (value - tenth * 10));
    value = tenth;
  }
}

// Writes the low four digits and hands the rest back as the carry for the next group to the left.
uint32_t fmt_put_dec_chunk(char *end, uint32_t value) {
  uint32_t carry = value / 10000;
  fmt_put_dec4(end, value - carry * 10000);
  return carry;
}

// Writes the decimal digits of a non-zero value before end; returns the
// first (most significant) digit.
char *put_decimal(char *end, uint64_t value) {
  // Each 16-bit piece is weighted by its power of two split into groups of four digits: 2^16 is
  // 6|5536, 2^32 is 42|9496|7296, 2^48 is 281|4749|7671|0656. Each column's sum stays below 2^32.
  // For 100000, a0 is 34464 and a1 is 1: the first sum is 40000, giving "0000" and carry 4; the
  // second is 4 + 6, giving "0010".
  uint32_t a0 = uint32_t(value) & 0xFFFF, a1 = uint32_t(value) >> 16;
  uint32_t a2 = uint32_t(value >> 32) & 0xFFFF, a3 = uint32_t(value >> 48);
  uint32_t carry = fmt_put_dec_chunk(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  carry = fmt_put_dec_chunk(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
  carry = fmt_put_dec_chunk(end - 8, carry + 42 * a2 + 4749 * a3);
  carry = fmt_put_dec_chunk(end - 12, carry + 281 * a3);
  fmt_put_dec4(end - 16, carry);
  // 20 digits hold the largest 64-bit value. The loop that drops leading zeros has no other bound,
  // hence the demand for a non-zero value.
  char *first = end - 20;
  while (*first == '0') first++;
  return first;
}

char *put_power_of_two(char *end, uint64_t value, unsigned shift, uint32_t flags) {
  // OR with 0x20 turns 'A' to 'F' into lower case and leaves '0' to '9' unchanged, as their codes
  // already have that bit.
  char lower = (flags & flag_lower) ? 0x20 : 0;
  uint32_t mask = (1u << shift) - 1;
  while (value) {
    *--end = char(digit_table[uint32_t(value) & mask] | lower);
    value >>= shift;
  }
  return end;
}

void put_number(sink &out, uint64_t value, unsigned base, uint32_t flags, int width, int precision) {
  char sign = 0;
  if (flags & flag_signed) {
    if (int64_t(value) < 0) {
      sign = '-';
      // Negating as unsigned also works for the most negative value, which has no positive signed
      // counterpart.
      value = 0 - value;
    } else if (flags & flag_plus) {
      sign = '+';
    } else if (flags & flag_space) {
      sign = ' ';
    }
    if (sign) width--;
  }
  // The longest results are 22 octal digits and the 20 that put_decimal writes.
  char area[24];
  char *end = area + sizeof(area);
  char *first = end;
  // Zero produces no digits here; the default precision of 1 supplies its "0". With precision 0 it
  // prints nothing, which gop_print_mode relies on.
  if (value) {
    if (base == 10)
      first = put_decimal(end, value);
    else
      first = put_power_of_two(end, value, base == 8 ? 3 : 4, flags);
  }
  int digits = int(end - first);
  if (precision < 0) precision = 1;
  // From here on precision is the number of digits to print, leading zeros included.
  if (precision < digits) precision = digits;
  const char *prefix = nullptr;
  if (flags & flag_alt) {
    // Octal needs one extra zero only if the precision hasn't already put one in front.
    if (base == 8 && precision == digits) {
      precision++;
    } else if (base == 16 && precision > 0) {
      prefix = (flags & flag_lower) ? "0x" : "0X";
      width -= 2;
    }
  }
  // Zero padding is done by raising the precision, so the zeros land after the sign: "%05d" of -42
  // has width 4 left and prints "-0042".
  if ((flags & flag_zero) && width > precision) precision = width;
  if (!(flags & flag_left)) out.repeat(' ', width - precision);
  if (sign) out.put(sign);
  if (prefix) {
    out.put(prefix[0]);
    out.put(prefix[1]);
  }
  out.repeat('0', precision - digits);
  for (char *d = first; d < end; ++d) out.put(*d);
  if (flags & flag_left) out.repeat(' ', width - precision);
}

// UTF-8 length of the units that fit in limit bytes; *units gets their count.
// A lone surrogate counts the 3 bytes of U+FFFD, at the limit's edge too.
// Text under a precision need not be terminated (load options), so the walk
// reads no unit past the first limit ones: every unit taken adds a byte at
// least, and a high surrogate's partner is looked at only while U+FFFD
// would still fit.
int measure_utf16(const uint8_t *text, int limit, int *units) {
  int length = 0;
  uint32_t i = 0;
  while (length < limit && utf16_unit(text, i)) {
    if (is_high_surrogate(utf16_unit(text, i)) && limit - length < 3) break;
    int taken;
    int bytes = utf8_bytes_of(text, i, &taken);
    // A character that would cross the limit is left out whole: two 3-byte characters under a
    // limit of 5 give length 3.
    if (length + bytes > limit) break;
    length += bytes;
    i += taken;
  }
  *units = int(i);
  return length;
}

void put_utf16(sink &out, const uint8_t *text, int units) {
  for (int i = 0; i < units; ++i) {
    uint32_t c = utf16_unit(text, i);
    // The bound on units keeps the partner lookup inside what measure_utf16 accepted, which
    // matters for unterminated text.
    if (is_high_surrogate(c) && i + 1 < units && is_low_surrogate(utf16_unit(text, i + 1))) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16_unit(text, i + 1) - 0xDC00u);
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      c = 0xFFFD;
    }
    char bytes[4];
    uint32_t length;
    // The byte counts here must agree with those measure_utf16 added up, or put_text pads wrongly.
    // U+20AC takes the three-byte branch and becomes E2 82 AC.
    if (c < 0x80) {
      bytes[0] = char(c);
      length = 1;
    } else if (c < 0x800) {
      bytes[0] = char(0xC0 | c >> 6);
      bytes[1] = char(0x80 | (c & 0x3F));
      length = 2;
    } else if (c < 0x10000) {
      bytes[0] = char(0xE0 | c >> 12);
      bytes[1] = char(0x80 | (c >> 6 & 0x3F));
      bytes[2] = char(0x80 | (c & 0x3F));
      length = 3;
    } else {
      bytes[0] = char(0xF0 | c >> 18);
      bytes[1] = char(0x80 | (c >> 12 & 0x3F));
      bytes[2] = char(0x80 | (c >> 6 & 0x3F));
      bytes[3] = char(0x80 | (c & 0x3F));
      length = 4;
    }
    out.put_sequence(bytes, length);
  }
}

// "c" and "s": the width counts the body's bytes.
void put_text(sink &out, const char *narrow, const uint8_t *wide, uint32_t flags, int width, int precision) {
  // A precision caps the bytes looked at, so narrow text under one need not be terminated either.
  int limit = precision < 0 ? unlimited : precision;
  int length, units = 0;
  if (wide)
    length = measure_utf16(wide, limit, &units);
  else
    length = int(strnlen(narrow, size_t(limit)));
  if (!(flags & flag_left)) out.repeat(' ', width - length);
  if (wide)
    put_utf16(out, wide, units);
  else
    for (int i = 0; i < length; ++i) out.put(narrow[i]);
  if (flags & flag_left) out.repeat(' ', width - length);
}

// Variadic arguments shorter than int arrive widened, so the h forms cut them back: 0x1FF under
// "%hhu" prints 255. "l" reads 32 bits, as no qualifier does.
uint64_t take_unsigned(va_list *args, qualifier q) {
  switch (q) {
    case qual_hh:
      return uint8_t(va_arg(*args, unsigned));
    case qual_h:
      return uint16_t(va_arg(*args, unsigned));
    case qual_ll:
      return va_arg(*args, unsigned long long);
    default:
      return va_arg(*args, uint32_t);
  }
}

// Everything is sign-extended to 64 bits, because put_number tests the sign at that width: 0xFF
// under "%hhd" becomes -1.
uint64_t take_signed(va_list *args, qualifier q) {
  switch (q) {
    case qual_hh:
      return uint64_t(int64_t(int8_t(va_arg(*args, int))));
    case qual_h:
      return uint64_t(int64_t(int16_t(va_arg(*args, int))));
    case qual_ll:
      return uint64_t(va_arg(*args, long long));
    default:
      return uint64_t(int64_t(va_arg(*args, int32_t)));
  }
}

}  // namespace

#if !BOOT_TARGET
namespace boot {
#endif

// Returns the length the whole text would have without its NUL, so a result of size or more means
// it was cut.
int vsnprintf(char *dest, uint32_t size, const char *format, va_list args) {
  sink out{dest, size, 0};
  // The helpers advance this one list through the pointer, which keeps arguments in step with the
  // format.
  va_list *ap = &args;
  while (*format) {
    if (*format != '%') {
      out.put(*format++);
      continue;
    }
    format++;
    if (*format == '%') {
      out.put('%');
      format++;
      continue;
    }
    uint32_t flags = 0;
    // Flags come in any order. A leading '0' is taken here, so "%08x" has the zero flag and width
    // 8.
    for (;; ++format) {
      if (*format == '0')
        flags |= flag_zero;
      else if (*format == '+')
        flags |= flag_plus;
      else if (*format == ' ')
        flags |= flag_space;
      else if (*format == '-')
        flags |= flag_left;
      else if (*format == '#')
        flags |= flag_alt;
      else
        break;
    }
    int width = fmt_parse_int(&format, ap);
    // A negative width can only come from '*' and means left alignment within its absolute value.
    if (width < 0) {
      flags |= flag_left;
      width = -width;
    }
    if (flags & flag_left) flags &= ~flag_zero;
    int precision = no_precision;
    if (*format == '.') {
      format++;
      // An explicit precision switches zero padding off; a negative one from '*' counts as not
      // given and leaves it on.
      precision = fmt_parse_int(&format, ap);
      if (precision >= 0)
        flags &= ~flag_zero;
      else
        precision = no_precision;
    }
    qualifier q = qual_none;
    if (*format == 'h') {
      format++;
      q = qual_h;
      if (*format == 'h') {
        format++;
        q = qual_hh;
      }
    } else if (*format == 'l') {
      format++;
      q = qual_l;
      if (*format == 'l') {
        format++;
        q = qual_ll;
      }
    }
    char conversion = *format;
    if (conversion == 'c' || conversion == 's') {
      // Only alignment applies to text; zero padding and the sign flags are dropped.
      flags &= flag_left;
      if (conversion == 'c' && q == qual_l) {
        uint16_t unit = uint16_t(va_arg(*ap, int));
        // The unit becomes a terminated little-endian string for put_text. A zero unit is thus
        // empty text and prints only its padding.
        const uint8_t bytes[4] = {uint8_t(unit), uint8_t(unit >> 8), 0, 0};
        put_text(out, nullptr, bytes, flags, width, no_precision);
      } else if (conversion == 'c') {
        // Written directly rather than through put_text, so that a zero byte is still output and
        // counted.
        char byte = char(va_arg(*ap, int));
        if (!(flags & flag_left)) out.repeat(' ', width - 1);
        out.put(byte);
        if (flags & flag_left) out.repeat(' ', width - 1);
      } else {
        const void *text = va_arg(*ap, const void *);
        // A null string prints "(null)" only if the precision admits all six characters, and
        // nothing otherwise.
        if (!text)
          put_text(out, precision < 0 || precision >= 6 ? "(null)" : "", nullptr, flags, width, precision);
        else if (q == qual_l)
          put_text(out, nullptr, static_cast<const uint8_t *>(text), flags, width, precision);
        else
          put_text(out, static_cast<const char *>(text), nullptr, flags, width, precision);
      }
    } else if (conversion == 'p') {
      // Pointers print as 32 bits, zero-filled to eight digits unless a precision is given: 0x1000
      // becomes "00001000".
      uint32_t pointer = uint32_t(uintptr_t(va_arg(*ap, void *)));
      put_number(out, pointer, 16, flags | flag_lower, width, precision < 0 ? 8 : precision);
    } else if (conversion == 'd' || conversion == 'i') {
      put_number(out, take_signed(ap, q), 10, (flags & ~flag_alt) | flag_signed, width, precision);
    } else if (conversion == 'u' || conversion == 'o' || conversion == 'x' || conversion == 'X') {
      unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
      uint32_t kept = flags & ~(flag_plus | flag_space);
      if (base == 10) kept &= ~flag_alt;
      if (conversion == 'x') kept |= flag_lower;
      put_number(out, take_unsigned(ap, q), base, kept, width, precision);
    } else {
      break;  // unknown conversion or the format's end: the output stops here
    }
    format++;
  }
  // The NUL goes after the text or, when the text was cut, into the last byte. With size 0 nothing
  // is stored at all.
  if (size != 0) dest[out.pos < size - 1 ? out.pos : size - 1] = 0;
  return int(out.pos);
}

int snprintf(char *dest, uint32_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(dest, size, format, args);
  va_end(args);
  return length;
}

#if !BOOT_TARGET
}  // namespace boot
#endif
