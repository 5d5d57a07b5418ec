// The command-line library over arbitrary lines: the scanners and the
// number parsers against small reference readers written from their rules,
// the parameter splitter, and the option readers of the console, "nokaslr",
// "mem" and "memmap". The line's scan window ends at an inaccessible page.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot_params.h"
#include "cmdline.h"
#include "console.h"
#include "heap.h"
#include "kaslr_state.h"
#include "machine_fake.h"
#include "params.h"
#include "parse_number.h"
#include "port_io.h"

#include "fuzz_support.h"

namespace {

constexpr uint32_t window = 64 * 1024;
constexpr uint32_t kaslr_cmdline_max = 2047;

const char *const option_names[] = {"console", "earlyprintk", "mem", "memmap", "nokaslr",
                                    "quiet",   "mem_encrypt", "efi", "",       "a"};

// A 16-aligned window of 64 KiB, then a page nothing may read.
uint8_t *window_area() {
  static uint8_t *area = area_before_guard_page(window);
  return area;
}

bool is_scan_blank(uint8_t c) { return c >= 0x01 && c <= 0x20; }

// The line's bytes up to its NUL or the window end.
std::string line_text(const uint8_t *line, size_t room) {
  size_t n = strnlen(reinterpret_cast<const char *>(line), room);
  return std::string(reinterpret_cast<const char *>(line), n);
}

struct scanned {
  int result;
  std::string value;
};

// Words separated by blanks; "name=value" matches, the last match wins.
scanned ref_scan_option(const std::string &line, const std::string &name, int buffer_size) {
  scanned out{-1, ""};
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_scan_blank(uint8_t(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !is_scan_blank(uint8_t(line[i]))) ++i;
    size_t length = i - start;
    if (length > name.size() && line.compare(start, name.size(), name) == 0 &&
        line[start + name.size()] == '=') {
      size_t value_length = length - name.size() - 1;
      out.result = int(value_length);
      size_t kept = buffer_size > 0 ? size_t(buffer_size - 1) : 0;
      out.value = line.substr(start + name.size() + 1, value_length < kept ? value_length : kept);
    }
  }
  return out;
}

// The first whole word equal to the given one; its end must be a blank or
// the NUL inside the window.
int ref_scan_flag(const std::string &line, const std::string &word, bool terminated) {
  if (word.empty()) return 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_scan_blank(uint8_t(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !is_scan_blank(uint8_t(line[i]))) ++i;
    bool ends_inside = i < line.size() || terminated;
    if (line.compare(start, i - start, word) == 0 && ends_inside) return int(start + 1);
  }
  return 0;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Value and bytes consumed.
std::pair<uint64_t, size_t> ref_parse_ull(const std::string &text, unsigned base) {
  size_t i = 0;
  bool prefix = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (base == 0) {
    if (prefix && text.size() > 2 && digit_value(text[2]) < 16) {
      base = 16;
      i = 2;
    } else {
      base = text.size() && text[0] == '0' ? 8 : 10;
    }
  } else if (base == 16 && prefix) {
    i = 2;
  }
  uint64_t value = 0;
  size_t digits_start = i;
  for (; i < text.size() && unsigned(digit_value(text[i])) < base; ++i)
    value = value * base + unsigned(digit_value(text[i]));
  if (i == digits_start && !(base == 16 && digits_start == 2)) i = 0;
  return {value, i};
}

std::pair<uint64_t, size_t> ref_parse_size(const std::string &text) {
  auto [value, used] = ref_parse_ull(text, 0);
  if (used == 0 || used >= text.size()) return {value, used};
  const char *suffixes = "KMGTPE";
  const char *hit = std::strchr(suffixes, std::toupper(static_cast<unsigned char>(text[used])));
  if (!hit || !*hit) return {value, used};
  unsigned shift = 10 * unsigned(hit - suffixes + 1);
  uint64_t shifted = value << shift;
  return {(shifted >> shift) == value ? shifted : ~0ull, used + 1};
}

void check_scanners(uint32_t address, const uint8_t *line, size_t room, const uint8_t *data, size_t size) {
  std::string text = line_text(line, room);
  bool terminated = text.size() < room;
  // Two names per line: a full window is long to scan.
  constexpr size_t names = sizeof(option_names) / sizeof(*option_names);
  for (size_t k = 0; k < 2; ++k) {
    const char *name = option_names[size > k ? data[k] % names : k];
    int buffer_size = size > k + 2 ? data[k + 2] % 40 : 16;
    char buffer[64];
    std::memset(buffer, 0x55, sizeof buffer);
    int got = cmdline_scan_option(address, name, buffer, buffer_size);
    scanned want = *name ? ref_scan_option(text, name, buffer_size) : scanned{-1, ""};
    FUZZ_CHECK(got == want.result);
    if (buffer_size > 0) FUZZ_CHECK(std::string(buffer) == want.value);
    FUZZ_CHECK(buffer[buffer_size > 0 ? buffer_size : 0] == 0x55);  // nothing past the buffer
    FUZZ_CHECK(cmdline_scan_flag(address, name) == ref_scan_flag(text, name, terminated));
  }
  FUZZ_CHECK(cmdline_scan_option(0, "console", nullptr, 0) == -1);
  FUZZ_CHECK(cmdline_scan_flag(0, "nokaslr") == -1);
}

void check_numbers(const std::string &text) {
  static const unsigned bases[] = {0, 8, 10, 16};
  for (unsigned base : bases) {
    char *end;
    uint64_t value = parse_ull(text.c_str(), &end, base);
    auto want = ref_parse_ull(text, base);
    FUZZ_CHECK(value == want.first && size_t(end - text.c_str()) == want.second);
  }
  char *end;
  uint64_t size = parse_size(text.c_str(), &end);
  auto want = ref_parse_size(text);
  FUZZ_CHECK(size == want.first && size_t(end - text.c_str()) == want.second);
}

// Every parameter lies inside the copy, and the walk ends at its NUL.
void check_params(const std::string &text) {
  std::string copy = text.substr(0, kaslr_cmdline_max);
  char *begin = copy.data(), *end = begin + copy.size();
  unsigned steps = 0;
  for (char *p = skip_blanks(begin); *p; ++steps) {
    char *param, *value;
    char *next = next_param(p, &param, &value);
    FUZZ_CHECK(next > p && next <= end && param >= begin && param <= end);
    FUZZ_CHECK(!value || (value >= begin && value <= end));
    if (value) list_has_word(value, "on");
    p = next;
    FUZZ_CHECK(steps <= copy.size());
  }
}

void check_option_readers(uint32_t address, const std::string &text) {
  boot_params block{};
  block.hdr.cmdline_address = address;
  boot_parameter_ptr = &block;
  port_fake::reset();
  console_state = {};
  console_text_buffer = 0;
  early_console_setup();
  FUZZ_CHECK(console_state.serial_port <= 0xFFFF);

  heap_setup();
  heap_bump = 0;
  heap_live_blocks = 0;
  reset_load_address_choice();
  read_kaslr_options(text.c_str());
  FUZZ_CHECK(memmap_range_count >= 0 && memmap_range_count <= 4);
  FUZZ_CHECK(load_address_limit <= kaslr_initial_limit);
  FUZZ_CHECK(heap_live_blocks == 0);
  FUZZ_CHECK(cmdline_has_flag("nokaslr") == ref_scan_flag(text, "nokaslr", true));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  install_port_io_hooks();
  port_fake::set_input(0x3FD, 0x20);  // transmitter always empty
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t *area = window_area();
  uint32_t skew = data[0] & 15;
  // Now and then unterminated: the line runs to the window end (a long scan).
  bool fill = (data[0] & 0xF0) == 0x10;
  const uint8_t *text = data + 1;
  size_t length = size - 1;
  size_t room = window - skew;
  // Past the 2047 bytes a reader copies only the window end matters, which
  // the filled lines reach.
  if (length > 4096) length = 4096;
  std::memset(area, fill ? 'a' : 0, window);
  std::memcpy(area + skew, text, length);
  uint8_t *line = area + skew;
  uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(line));

  check_scanners(address, line, room, text, length);
  std::string terminated(reinterpret_cast<const char *>(text),
                         strnlen(reinterpret_cast<const char *>(text), length));
  check_numbers(terminated);
  check_params(terminated);
  std::string in_window = line_text(line, room);
  if (in_window.size() < room) check_option_readers(address, in_window);
  return 0;
}
