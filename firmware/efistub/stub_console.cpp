// The stub's console: UTF-8 text to the firmware's UTF-16 ConOut, and the
// level-filtered message routine through which the whole stub reports.
#include <stdarg.h>

#include "stub_console.h"

efi_system_table *stub_systab;
int32_t stub_loglevel = 5;

namespace {

constexpr int console_units = 128;
constexpr int message_bytes = 256;

int leading_ones(uint8_t byte) {
  int count = 0;
  while (count < 8 && (byte & (0x80 >> count))) count++;
  return count;
}

// Length of the valid UTF-8 sequence at text, with its code point; 0 when
// the bytes there are no shortest-form scalar value.
int decode_sequence(const uint8_t *text, uint32_t *code_point) {
  int length = leading_ones(text[0]);
  if (length < 2 || length > 4) return 0;
  uint32_t c = text[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;  // a NUL stops here too
    c = c << 6 | (text[i] & 0x3F);
  }
  static constexpr uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < shortest[length]) return 0;
  *code_point = c;
  return length;
}

}  // namespace

void con_out_string(const efi_char16 *text) {
  efi_simple_text_output *out = stub_systab->ConOut;
  out->OutputString(out, text);
}

void con_write_utf8(const char *text) {
  efi_char16 buffer[console_units];
  int n = 0;
  auto *s = reinterpret_cast<const uint8_t *>(text);
  while (*s) {
    if (*s == '\n') buffer[n++] = u'\r';
    uint32_t c;
    int length = decode_sequence(s, &c);
    if (length == 0) {
      c = *s;
      length = 1;
    }
    s += length;
    if (c > 0xFFFF) {
      c -= 0x10000;
      buffer[n++] = efi_char16(0xD800 + (c >> 10));
      buffer[n++] = efi_char16(0xDC00 + (c & 0x3FF));
    } else {
      buffer[n++] = efi_char16(c);
    }
    // At most two units per character, so 126 leave room for the NUL.
    if (*s == 0 || n > console_units - 3) {
      buffer[n] = 0;
      con_out_string(buffer);
      n = 0;
    }
  }
}

int stub_printk(const char *format, ...) {
  int level = -1;
  if (format[0] == 1 && format[1] >= '0' && format[1] <= '7') level = format[1] - '0';
  if (level >= stub_loglevel) return 0;
  if (level != -1) con_write_utf8("EFI stub: ");
  if (format[0] == 1 && ((format[1] >= '0' && format[1] <= '7') || format[1] == 'c')) format += 2;

  char message[message_bytes];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  con_write_utf8(message);
  if (length > message_bytes - 1) {
    con_write_utf8("[Message truncated]\n");
    return -1;
  }
  return length;
}
