// The fake firmware's text console: OutputString is captured, keys for
// ReadKeyStroke are queued by the test.
#include <deque>

#include "fake_internal.h"

namespace fake_uefi {
namespace {

std::vector<std::u16string> output;
std::deque<efi_input_key> keys;

efi_status EFIAPI output_string(efi_simple_text_output *, const efi_char16 *text) {
  efi_status status;
  // The fault check comes before the capture, so a call made to fail leaves no text behind.
  if (detail::faulted(service::output_string, &status)) return status;
  std::u16string units;
  while (*text) units += char16_t(*text++);
  // One string is stored per call, which lets console_calls show how the text was divided.
  output.push_back(units);
  return EFI_SUCCESS;
}

efi_status EFIAPI text_ok(efi_simple_text_output *) { return EFI_SUCCESS; }

efi_status EFIAPI read_key_stroke(efi_simple_text_input *, efi_input_key *key) {
  efi_status status;
  if (detail::faulted(service::read_key_stroke, &status)) return status;
  if (keys.empty()) return EFI_NOT_READY;
  *key = keys.front();
  keys.pop_front();
  return EFI_SUCCESS;
}

efi_simple_text_output con_out;
efi_simple_text_input con_in;

}  // namespace

namespace detail {

// Rebuilds both tables as well as emptying the queues, so a test that replaced a function pointer
// does not affect the next one. The table addresses stay the same.
void reset_console() {
  output.clear();
  keys.clear();
  con_out = {};
  con_out.OutputString = output_string;
  con_out.ClearScreen = text_ok;
  con_in = {};
  con_in.ReadKeyStroke = read_key_stroke;
  con_in.WaitForKey = key_event();
}

efi_simple_text_output *console_out() { return &con_out; }
efi_simple_text_input *console_in() { return &con_in; }
bool key_waiting() { return !keys.empty(); }

}  // namespace detail

// Appends one code point as one to four UTF-8 bytes. Shifts bind tighter than & and |, so the
// unbracketed expressions shift first. For 0xE9 the two-byte branch gives 0xC0 | 3 and 0x80 |
// 0x29, that is C3 A9.
void append_utf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string console_text() {
  std::string text;
  for (const std::u16string &call : output)
    for (size_t i = 0; i < call.size(); ++i) {
      uint32_t c = call[i];
      // The length test guards the look at the next unit. A pair is joined only within one call's
      // string, not across two calls.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < call.size() && call[i + 1] >= 0xDC00 && call[i + 1] < 0xE000) {
        // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
        // increment then skips the second half.
        c = 0x10000 + ((c - 0xD800) << 10) + (call[i + 1] - 0xDC00);
        ++i;
      }
      append_utf8(text, c);
    }
  return text;
}

const std::vector<std::u16string> &console_calls() { return output; }
void push_key(efi_input_key key) { keys.push_back(key); }

}  // namespace fake_uefi
