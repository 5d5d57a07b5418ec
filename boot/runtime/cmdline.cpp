// Word-machine scans of the kernel command line.
#include "cmdline.h"

#include "boot_params.h"

namespace {

// Two byte-by-byte state machines walk a command line of blank-separated words, one looking for
// name=value and the other for a bare word. They share the states and the window limit, and each
// starts at a blank boundary so that a name inside a longer word never matches. The wrappers at
// the end pass in the line address from the boot block.
bool is_cmdline_blank(uint8_t c) { return c >= 0x01 && c <= 0x20; }

// Bytes readable from the line address up to the window end, clipped at
// the top of the 32-bit space so that no address wraps.
uint32_t window_bytes(uint32_t line) {
  // For a line at 0x9001F the end is 0x90010 + 0x10000 = 0xA0010, leaving 0xFFF1 readable bytes.
  uint64_t end = (line & ~uint64_t{0xF}) + 0x10000;
  if (end > 0x100000000) end = 0x100000000;
  return static_cast<uint32_t>(end - line);
}

const uint8_t *line_bytes(uint32_t line) {
  return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(line));
}

enum scan_state { word_start, word_compare, word_skip, value_copy };

}  // namespace

int cmdline_scan_option(uint32_t line, const char *option, char *buffer, int32_t buffer_size) {
  if (!line) return -1;
  const uint8_t *text = line_bytes(line);
  uint32_t limit = window_bytes(line);
  scan_state state = word_start;
  const char *name = option;
  char *out = buffer;
  int result = -1;
  for (uint32_t i = 0; i < limit && text[i]; ++i) {
    uint8_t c = text[i];
    switch (state) {
      case word_start:
        if (is_cmdline_blank(c)) break;
        name = option;
        // The first byte is matched here, so word_compare goes on from the second byte of the
        // name.
        state = c == static_cast<uint8_t>(*name++) ? word_compare : word_skip;
        break;
      case word_compare:
        // Restarting the output and the count lets a later occurrence replace an earlier one.
        if (c == '=' && !*name) {
          out = buffer;
          result = 0;
          state = value_copy;
        } else if (is_cmdline_blank(c)) {
          state = word_start;
        } else if (c != static_cast<uint8_t>(*name++)) {
          state = word_skip;
        }
        break;
      case word_skip:
        if (is_cmdline_blank(c)) state = word_start;
        break;
      case value_copy:
        if (is_cmdline_blank(c)) {
          state = word_start;
        } else {
          // The count runs on after the buffer is full: "abcdef" with a size of 4 stores "abc" and
          // returns 6.
          if (result + 1 < buffer_size) *out++ = static_cast<char>(c);
          ++result;
        }
        break;
    }
  }
  // With no match, out still points at the start, so the caller gets an empty string. A zero
  // address returns earlier and leaves the buffer untouched.
  if (buffer_size > 0) *out = '\0';
  return result;
}

int cmdline_scan_flag(uint32_t line, const char *word) {
  if (!line) return -1;
  const uint8_t *text = line_bytes(line);
  uint32_t limit = window_bytes(line);
  scan_state state = word_start;
  const char *rest = word;
  uint32_t start = 0;
  for (uint32_t i = 0; i < limit; ++i) {
    uint8_t c = text[i];
    switch (state) {
      case word_start:
        if (!c) return 0;
        if (is_cmdline_blank(c)) break;
        start = i;
        rest = word;
        state = word_compare;
        [[fallthrough]];
      case word_compare:
        // Tested before the plain NUL exit so that a word ending the line still counts: "quiet" in
        // "ro quiet" starts at index 3 and gives 4. In "quiet=1" the '=' is a mismatch and the
        // word is skipped.
        if (!*rest && (!c || is_cmdline_blank(c))) return start + 1;
        if (!c) return 0;
        if (c == static_cast<uint8_t>(*rest))
          ++rest;
        else
          state = is_cmdline_blank(c) ? word_start : word_skip;
        break;
      default:
        if (!c) return 0;
        if (is_cmdline_blank(c)) state = word_start;
        break;
    }
  }
  return 0;
}

uint32_t boot_cmdline() { return boot_parameter_ptr->hdr.cmdline_address; }

int cmdline_get_option(const char *option, char *buffer, int32_t buffer_size) {
  return cmdline_scan_option(boot_cmdline(), option, buffer, buffer_size);
}

int cmdline_has_flag(const char *word) { return cmdline_scan_flag(boot_cmdline(), word); }
