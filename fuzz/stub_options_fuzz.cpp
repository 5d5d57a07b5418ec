// The stub's reading of outside text: the load options (a boot-option
// record or plain UTF-16, at any alignment, ending at an inaccessible page)
// turned into the command line, the option parser over that line and over
// raw bytes, the formatter over directives the input picks, and the console
// writer. The line must be at most 2047 bytes of valid UTF-8 that say what
// the options said (converted here on their own), the pool balanced once
// the line is freed, and every bounded output a prefix of the whole output.
// A UTF-16 argument ends at an inaccessible page too: under a precision p
// only its first p units are stored, without a NUL, and the output must be
// that of the whole text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_uefi.h"
#include "stub_cmdline.h"
#include "stub_console.h"
#include "stub_options.h"

#include "fuzz_support.h"

namespace {

constexpr uint32_t buffer_size = 64 * 1024;

uint8_t *guarded_buffer() {
  static uint8_t *area = area_before_guard_page(buffer_size);
  return area;
}

bool valid_utf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    uint8_t c = uint8_t(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > text.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      uint8_t b = uint8_t(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

struct expected_line {
  std::string text;
  bool cut = false;
};

// The command line the options' units stand for: up to a NUL or a line
// feed, U+FFFD for a surrogate without its partner, a high surrogate that
// ends the options dropped; past 2047 bytes cut back to before the last
// blank outside double quotes.
expected_line convert_options(const uint8_t *bytes, uint32_t size) {
  std::vector<uint16_t> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  expected_line line;
  size_t blank = 0;
  bool quoted = false;
  for (size_t i = 0; i < units.size(); ++i) {
    uint16_t u = units[i];
    if (u == 0 || u == '\n') break;
    bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
    if (high && i + 1 == units.size()) break;
    uint32_t cp = u;
    if (high && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      cp = 0x10000 + ((u - 0xD800u) << 10) + (units[++i] - 0xDC00u);
    else if (high || low)
      cp = 0xFFFD;
    if (cp == '"') quoted = !quoted;
    if (!quoted && (cp == ' ' || (cp >= 0x09 && cp <= 0x0D))) blank = line.text.size();
    fake_uefi::append_utf8(line.text, cp);
    if (line.text.size() > uint32_t(stub_cmdline_max)) {
      line.text.resize(blank);
      line.cut = true;
      break;
    }
  }
  return line;
}

void check_load_options(const uint8_t *bytes, size_t size, bool odd) {
  // The options end where the buffer does: a read past their size faults.
  if (size > buffer_size - 1) size = buffer_size - 1;
  uint32_t start = uint32_t(buffer_size - size);
  if ((start % 2 == 1) != odd) --start;
  uint8_t *options = guarded_buffer() + start;
  std::memcpy(options, bytes, size);
  efi_loaded_image *image = fake_uefi::loaded_image();
  image->LoadOptions = size ? options : nullptr;
  image->LoadOptionsSize = uint32_t(size);
  char *line = build_cmdline_from_load_options(image);
  FUZZ_CHECK(line != nullptr);
  std::string text(line);
  FUZZ_CHECK(text.size() <= uint32_t(stub_cmdline_max) && valid_utf8(text));
  // The text itself comes from the record's optional data when the options
  // are a whole boot-option record.
  const void *text_units = image->LoadOptions;
  uint32_t text_size = image->LoadOptionsSize;
  load_option_fixup(&text_units, &text_size);
  expected_line expected =
      text_units ? convert_options(static_cast<const uint8_t *>(text_units), text_size) : expected_line{};
  FUZZ_CHECK(text == expected.text);
  std::string cut_message =
      "Command line is too long: truncated to " + std::to_string(expected.text.size()) + " bytes";
  FUZZ_CHECK((fake_uefi::console_text().find(cut_message) != std::string::npos) == expected.cut);
  FUZZ_CHECK(stub_parse_cmdline(line) == EFI_SUCCESS);
  FUZZ_CHECK(stub_boot_services()->FreePool(line) == EFI_SUCCESS);
  FUZZ_CHECK(fake_uefi::pool_outstanding() == 0);
}

void check_options_parser(const uint8_t *bytes, size_t size) {
  std::string line(reinterpret_cast<const char *>(bytes), size);
  FUZZ_CHECK(stub_parse_cmdline(line.c_str()) == EFI_SUCCESS);
  FUZZ_CHECK(fake_uefi::pool_outstanding() == 0);
  FUZZ_CHECK(opt_nokaslr <= 1 && opt_noinitrd <= 1 && opt_nochunk <= 1 && opt_disable_pci_dma <= 1);
  FUZZ_CHECK(opt_mem_encrypt >= -1 && opt_mem_encrypt <= 1);
  FUZZ_CHECK(stub_loglevel == 4 || stub_loglevel == 5 || stub_loglevel == 10);
}

// One directive with text around it, and its arguments; width and
// precision stay small so that a run's output does too.
struct directive {
  std::string format;
  int star_width = 0, star_precision = 0;
  int precision = -1;  // as the formatter takes it: -1 for none
  bool width_star = false, precision_star = false;
  char conversion = 'd';
  bool wide = false, wide_char = false, longlong = false;
};

directive pick_directive(fuzz_input &in) {
  static const char flags[] = "0+ -#";
  static const char conversions[] = "csdpiuoxX%qn";
  directive d;
  d.format = std::string(in.take(1) % 4, 'a') + "%";
  for (uint32_t n = in.take(1) % 4; n; --n) d.format += flags[in.take(1) % 5];
  uint32_t w = in.take(1);
  if (w & 0x80) {
    d.format += '*';
    d.width_star = true;
    d.star_width = int(int8_t(in.take(1))) * 2;
  } else if (w & 0x40) {
    d.format += std::to_string(w % 64);
  }
  uint32_t p = in.take(1);
  if (p & 0x80) {
    d.format += ".*";
    d.precision_star = true;
    d.star_precision = int(int8_t(in.take(1))) * 2;
    d.precision = d.star_precision < 0 ? -1 : d.star_precision;
  } else if (p & 0x40) {
    d.format += "." + std::to_string(p % 64);
    d.precision = int(p % 64);
  } else if (p & 0x20) {
    d.format += ".";
    d.precision = 0;
  }
  static const char *const qualifiers[] = {"", "h", "hh", "l", "ll"};
  uint32_t q = in.take(1) % 5;
  d.format += qualifiers[q];
  d.conversion = conversions[in.take(1) % (sizeof(conversions) - 1)];
  d.format += d.conversion;
  d.format += std::string(in.take(1) % 3, 'z');
  d.wide = q == 3 && d.conversion == 's';
  d.wide_char = q == 3 && d.conversion == 'c';
  d.longlong = q == 4 && std::strchr("diuoxX", d.conversion);
  return d;
}

// Calls print with the directive's arguments in the order it takes them.
template <typename Print, typename Arg>
int with_arguments(const directive &d, Print print, Arg arg) {
  if (d.width_star && d.precision_star) return print(d.star_width, d.star_precision, arg);
  if (d.width_star) return print(d.star_width, arg);
  if (d.precision_star) return print(d.star_precision, arg);
  return print(arg);
}

template <typename Print>
int with_argument(const directive &d, Print print, const uint8_t *wide, const std::string &narrow,
                  uint64_t number) {
  if (d.wide) return with_arguments(d, print, wide);
  if (d.conversion == 's') return with_arguments(d, print, narrow.c_str());
  if (d.conversion == 'p') return with_arguments(d, print, reinterpret_cast<void *>(uintptr_t(number)));
  if (d.longlong) return with_arguments(d, print, static_cast<unsigned long long>(number));
  return with_arguments(d, print, static_cast<int>(number));
}

// The text's units little-endian at the end of the guarded buffer: the
// first precision of them alone when the precision does not reach past the
// text, else all of them and the NUL.
const uint8_t *wide_before_guard_page(const std::u16string &wide, int precision) {
  bool bounded = precision >= 0 && size_t(precision) <= wide.size();
  size_t count = bounded ? size_t(precision) : wide.size() + 1;
  uint8_t *text = guarded_buffer() + buffer_size - 2 * count;
  for (size_t i = 0; i < count; ++i) {
    char16_t unit = i < wide.size() ? wide[i] : 0;
    text[2 * i] = uint8_t(unit);
    text[2 * i + 1] = uint8_t(unit >> 8);
  }
  return text;
}

void check_formatter(fuzz_input &in) {
  directive d = pick_directive(in);
  std::u16string wide;
  for (uint32_t n = in.take(1) % 8; n; --n) wide += char16_t(in.take(1) | in.take(1) << 8);
  std::string narrow(in.take(1) % 8, 'n');
  uint64_t number = 0;
  for (int i = 0; i < 8; ++i) number = number << 8 | in.take(1);
  const uint8_t *terminated = reinterpret_cast<const uint8_t *>(wide.c_str());
  const uint8_t *guarded = wide_before_guard_page(wide, d.precision);

  auto from = [&](const uint8_t *text, char *dest, uint32_t size) {
    return with_argument(
        d, [&](auto... args) { return boot::snprintf(dest, size, d.format.c_str(), args...); }, text, narrow,
        number);
  };
  auto into = [&](char *dest, uint32_t size) { return from(guarded, dest, size); };
  static char whole[4096];
  int length = into(whole, sizeof whole);
  FUZZ_CHECK(length >= 0 && size_t(length) < sizeof whole);
  if (d.wide) {
    static char reference[sizeof whole];
    FUZZ_CHECK(from(terminated, reference, sizeof reference) == length);
    FUZZ_CHECK(std::memcmp(reference, whole, size_t(length)) == 0);
  }
  if (d.wide || d.wide_char) FUZZ_CHECK(valid_utf8(std::string(whole, size_t(length))));
  // Bounded: the same length, a NUL within the size, a prefix stored and
  // nothing past the size.
  uint32_t size = in.take(1) % 48;
  char bounded[48];
  std::memset(bounded, 0x55, sizeof bounded);
  FUZZ_CHECK(into(bounded, size) == length);
  FUZZ_CHECK(uint8_t(bounded[size]) == 0x55);
  if (size == 0) return;
  size_t stored = strnlen(bounded, size);
  FUZZ_CHECK(stored < size && std::memcmp(bounded, whole, stored) == 0);
  // The same directive as a message, cut at 255 bytes.
  std::string message = "\0014" + d.format;
  with_argument(
      d, [&](auto... args) { return stub_printk(message.c_str(), args...); }, guarded, narrow, number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fake_uefi::reset();
  stub_systab = fake_uefi::system_table();
  stub_loglevel = 5;
  opt_nokaslr = opt_noinitrd = opt_nochunk = opt_disable_pci_dma = 0;
  opt_mem_encrypt = 0;
  uint8_t mode = data[0];
  const uint8_t *rest = data + 1;
  size_t length = size - 1;
  switch (mode % 4) {
    case 0:
    case 1:
      check_load_options(rest, length, mode & 1);
      break;
    case 2:
      check_options_parser(rest, length);
      break;
    default: {
      fuzz_input in{rest, length};
      check_formatter(in);
      std::string text(reinterpret_cast<const char *>(rest), length);
      con_write_utf8(text.c_str());
      for (const std::u16string &call : fake_uefi::console_calls()) FUZZ_CHECK(call.size() <= 127);
    }
  }
  return 0;
}
