// The string, number and command-line library.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_string.h"
#include "char_class.h"
#include "cmdline.h"
#include "console_fixture.h"
#include "params.h"
#include "parse_number.h"

namespace {

// Checks the boot library's copy, compare, search, number, parameter and command-line routines
// against literal expected results, mostly as tables of cases run through one loop. The copy tests
// also read back the fake serial port, which console_fixture clears before each test, because
// boot::memcpy prints a warning there. The command-line scanners take a 32-bit address instead of
// a pointer, so the test lines pass through address_of, which keeps only the low 32 bits: the text
// must lie below 4 GiB to be found.
uint32_t address_of(const char *text) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)); }

// Compared with everything written to the serial data port, so the carriage returns count and a
// second warning would fail the test.
const char overlap_warning[] = "\r\n\r\nAvoiding potentially unsafe overlapping memcpy()!\r\n\r\n";

class copy_test : public console_fixture {
 protected:
  void SetUp() override {
    console_fixture::SetUp();
    // Must follow the base set-up, which clears console_state as a whole. The port is also the one
    // serial_text() collects from by default.
    console_state.serial_port = 0x3F8;
  }
};

TEST_F(copy_test, memcpy_warns_once_before_a_backward_overlap_and_copies_right) {
  char bytes[] = "abcdefghi";
  // The destination starts one byte above the source, so a plain ascending copy would spread the
  // first 'a' over the whole string.
  boot::memcpy(bytes + 1, bytes, 8);
  EXPECT_STREQ(bytes, "aabcdefgh");
  EXPECT_EQ(serial_text(), overlap_warning);
}

TEST_F(copy_test, forward_overlaps_and_memmove_copy_silently) {
  char down[] = "abcdefghi";
  // Moving down by one, an ascending copy reads each byte before overwriting it. Index 8 is not
  // written, hence the doubled 'i'.
  boot::memcpy(down, down + 1, 8);
  EXPECT_STREQ(down, "bcdefghii");
  char up[] = "abcdefghi";
  boot::memmove(up + 1, up, 8);
  EXPECT_STREQ(up, "aabcdefgh");
  char back[] = "abcdefghi";
  boot::memmove(back, back + 3, 6);
  EXPECT_STREQ(back, "defghighi");
  // Covers all three copies above, since the log is cleared only between tests.
  EXPECT_EQ(serial_text(), "");
}

TEST_F(copy_test, copies_every_length_and_alignment_exactly) {
  // The longest case ends at index 3 + 11 = 14 in both arrays, so bytes remain behind the
  // destination to show an overrun. The marker 0xEE lies outside the source values 0x40 to 0x4F,
  // so a stray write cannot pass for an untouched byte.
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n <= 11; ++n) {
      uint8_t src[16], dst[16];
      for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(0x40 + i), dst[i] = 0xEE;
      boot::memcpy(dst + offset, src + 3, n);
      for (size_t i = 0; i < 16; ++i) {
        bool inside = i >= offset && i < offset + n;
        ASSERT_EQ(dst[i], inside ? src[3 + i - offset] : 0xEE) << offset << "/" << n << "/" << i;
      }
    }
  }
  uint8_t fill[7] = {};
  // Only the low byte of the fill value counts: 0x1A5 stores 0xA5. The zeros at both ends show
  // that nothing outside the five bytes changes.
  EXPECT_EQ(boot::memset(fill + 1, 0x1A5, 5), fill + 1);
  EXPECT_EQ(std::vector<uint8_t>(fill, fill + 7), (std::vector<uint8_t>{0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0}));
}

TEST(string_routines, compare_bytes_as_unsigned_values) {
  // memcmp answers 1 whichever operand is larger, so its result tells equal from different but
  // gives no order.
  EXPECT_EQ(boot::memcmp("abc", "abd", 3), 1);
  EXPECT_EQ(boot::memcmp("abd", "abc", 3), 1);
  EXPECT_EQ(boot::memcmp("abc", "xyz", 0), 0);
  EXPECT_EQ(boot::memcmp("ab\0x", "ab\0x", 4), 0);
  EXPECT_EQ(boot::strcmp("a", "b"), -1);
  // strcmp returns the difference of the first unequal bytes, here 255 - 97 = 158; signed
  // characters would make it negative. strncmp below reduces the same comparison to 1 or -1.
  EXPECT_EQ(boot::strcmp("\xFF", "a"), 0xFF - 'a');
  EXPECT_EQ(boot::strcmp("ab", "abc"), -'c');
  EXPECT_EQ(boot::strcmp("same", "same"), 0);
  EXPECT_EQ(boot::strncmp("\xFF", "a", 1), 1);
  EXPECT_EQ(boot::strncmp("abz", "abc", 3), 1);
  EXPECT_EQ(boot::strncmp("ab", "abc", 3), -1);
  EXPECT_EQ(boot::strncmp("abz", "abc", 2), 0);
  EXPECT_EQ(boot::strncmp("x", "y", 0), 0);
  // The comparison ends at the shared NUL, so the differing fourth bytes are not reached.
  EXPECT_EQ(boot::strncmp("ab\0x", "ab\0y", 4), 0);
}

TEST(string_routines, measure_and_search) {
  EXPECT_EQ(boot::strlen(""), 0u);
  EXPECT_EQ(boot::strlen("abc"), 3u);
  EXPECT_EQ(boot::strnlen("abc", 2), 2u);
  EXPECT_EQ(boot::strnlen("abc", 9), 3u);
  char unterminated[4] = {'w', 'x', 'y', 'z'};
  // With no NUL in the array, only the limit ends the count.
  EXPECT_EQ(boot::strnlen(unterminated, 4), 4u);

  const char *text = "one two two";
  EXPECT_EQ(boot::strstr(text, "two"), text + 4);
  EXPECT_EQ(boot::strstr(text, ""), text);
  EXPECT_EQ(boot::strstr(text, "wot"), nullptr);
  EXPECT_EQ(boot::strstr(text, "two two two"), nullptr);
  EXPECT_EQ(boot::strstr("", "a"), nullptr);
  EXPECT_EQ(boot::strchr(text, 'w'), text + 5);
  // The terminator counts as part of the string, so searching for 0 gives the end of the text.
  EXPECT_EQ(boot::strchr(text, 0), text + 11);
  EXPECT_EQ(boot::strchr(text, 'q'), nullptr);
  EXPECT_STREQ(boot::strchr("a\xE9", 0x1E9), "\xE9") << "the code is taken as a byte";
  // -0x17 is 0xE9 as a signed char, so a caller may pass a plain char without converting it first.
  EXPECT_STREQ(boot::strchr("a\xE9", -0x17), "\xE9");
}

TEST(char_classes, follow_iso_8859_1) {
  // Both ends are inclusive.
  struct range {
    int first, last;
    uint8_t bits;
  };
  const range ranges[] = {
      {0x00, 0x08, 0x08}, {0x09, 0x0D, 0x28}, {0x0E, 0x1F, 0x08}, {0x20, 0x20, 0xA0}, {0x21, 0x2F, 0x10},
      {0x30, 0x39, 0x04}, {0x3A, 0x40, 0x10}, {0x41, 0x46, 0x41}, {0x47, 0x5A, 0x01}, {0x5B, 0x60, 0x10},
      {0x61, 0x66, 0x42}, {0x67, 0x7A, 0x02}, {0x7B, 0x7E, 0x10}, {0x7F, 0x7F, 0x08}, {0x80, 0x9F, 0x00},
      {0xA0, 0xA0, 0xA0}, {0xA1, 0xBF, 0x10}, {0xC0, 0xD6, 0x01}, {0xD7, 0xD7, 0x10}, {0xD8, 0xDE, 0x01},
      {0xDF, 0xF6, 0x02}, {0xF7, 0xF7, 0x10}, {0xF8, 0xFF, 0x02},
  };
  int next = 0;
  for (const range &r : ranges) {
    // Each range must begin right after the last one: 0x00 to 0x08 sets next to 0x09. With the
    // final check for 256, this proves that no table entry is skipped or listed twice.
    ASSERT_EQ(r.first, next);
    for (int c = r.first; c <= r.last; ++c) EXPECT_EQ(ctype_table[c], r.bits) << std::hex << c;
    next = r.last + 1;
  }
  EXPECT_EQ(next, 256);
}

// Shared by both number tests; consumed is the distance from the start of the text to the returned
// end pointer.
struct number_case {
  const char *text;
  unsigned base;
  uint64_t value;
  size_t consumed;
};

TEST(numbers, parse_ull_picks_the_base_and_stops_at_the_first_non_digit) {
  // Base 0 means 16 for 0x followed by a hex digit, 8 for another leading 0, and 10 otherwise. So
  // "019" gives 1 and stops at the 9. An explicit base 16 skips the prefix even when no digit
  // follows, which consumes 2 characters of "0xzz".
  const number_case cases[] = {
      {"0x1f", 0, 31, 4}, {"0X1F,", 0, 31, 4},     {"0x", 0, 0, 1},  // base 8: the x is not consumed
      {"0xg", 0, 0, 1},   {"017", 0, 15, 3},       {"019", 0, 1, 2},
      {"0", 0, 0, 1},     {"1234abc", 0, 1234, 4}, {"18446744073709551617", 0, 1, 20},  // 2^64 + 1 wraps
      {"-5", 0, 0, 0},    {" 5", 0, 0, 0},         {"", 0, 0, 0},
      {"0x", 16, 0, 2},   {"0xzz", 16, 0, 2},      {"0x2E8,", 16, 0x2E8, 5},
      {"ff", 16, 255, 2}, {"0x10", 10, 0, 1},      {"777", 8, 511, 3},
      {"1012", 2, 5, 3},  {"1g", 17, 1, 1},  // g is no digit, whatever the base
      {"zz", 36, 0, 0},
  };
  for (const number_case &c : cases) {
    char *end = nullptr;
    EXPECT_EQ(parse_ull(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
    // An end pointer equal to the start is what tells "no number" from a parsed zero: "-5"
    // consumes 0 characters, "0" consumes 1.
    EXPECT_EQ(end, c.text + c.consumed) << c.text << " base " << c.base;
  }
  EXPECT_EQ(parse_ull("42", nullptr, 0), 42u);
}

TEST(numbers, parse_size_applies_unit_suffixes_and_saturates) {
  // The base column is unused here. A suffix multiplies by a power of 1024 in either case of
  // letter: "16E" would be 2^4 * 2^60 = 2^64 and so becomes the largest value. In "0x1E" the E is
  // a hex digit, giving 30, not a unit.
  const number_case cases[] = {
      {"64M", 0, 64ull << 20, 3},
      {"1k", 0, 1024, 2},
      {"2G,", 0, 2ull << 30, 2},
      {"3t", 0, 3ull << 40, 2},
      {"1P", 0, 1ull << 50, 2},
      {"1E", 0, 1ull << 60, 2},
      {"16E", 0, ~0ull, 3},
      {"0x10M", 0, 16ull << 20, 5},
      {"0x1E", 0, 30, 4},
      {"K", 0, 0, 0},
      {"12", 0, 12, 2},
      {"5X", 0, 5, 1},
      {"18446744073709551615K", 0, ~0ull, 21},
  };
  for (const number_case &c : cases) {
    char *end = nullptr;
    EXPECT_EQ(parse_size(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end, c.text + c.consumed) << c.text;
  }
}

TEST(params, skip_blanks_uses_the_white_space_class) {
  EXPECT_STREQ(skip_blanks(" \t\n\v\f\r\xA0x"), "x");
  // 0x1F is not white space here, although the command-line scanners below do split words at it.
  EXPECT_STREQ(skip_blanks("\x1Fx"), "\x1Fx");
  const char *empty = "";
  EXPECT_EQ(skip_blanks(empty), empty);
}

TEST(params, list_has_word_matches_whole_items_only) {
  // A match must start at the beginning of an item and end at a comma or the end of the list. The
  // word itself may contain a comma, as "a,b" does.
  struct {
    const char *list, *word;
    bool found;
  } cases[] = {
      {"a,bc,d", "bc", true}, {"a,bcd", "bc", false},       {"", "a", false},     {"abc", "ab", false},
      {"x,abc", "abc", true}, {"nochunk", "nochunk", true}, {"a,b", "a,b", true}, {"ab,", "b", false},
  };
  for (const auto &c : cases) EXPECT_EQ(list_has_word(c.list, c.word), c.found) << c.list << " / " << c.word;
}

TEST(params, next_param_splits_names_values_and_quotes) {
  // The first '=' after at least one name character separates the value, so "=x" is all name and
  // "a=b=c" has the value "b=c". "a=" yields an empty value, which callers can tell from the null
  // of a bare "flag".
  struct {
    const char *text;
    const char *param;
    const char *value;  // null: none
    const char *rest;
  } cases[] = {
      {"a=b c", "a", "b", "c"},
      {"memmap=64M$0x800000,1G rest", "memmap", "64M$0x800000,1G", "rest"},
      {"\"a b\"", "a b", nullptr, ""},
      {"k=\"v w\" next", "k", "v w", "next"},
      {"\"k=v w\"", "k", "v w", ""},
      {"flag", "flag", nullptr, ""},
      {"=x", "=x", nullptr, ""},
      {"a=b=c", "a", "b=c", ""},
      {"a=", "a", "", ""},
      {"", "", nullptr, ""},
      {"\"", "", nullptr, ""},
      {"x\xA0y", "x", nullptr, "y"},
      {"x\x1Fy z", "x\x1Fy", nullptr, "z"},
      {"one \t  two", "one", nullptr, "two"},
  };
  for (const auto &c : cases) {
    // next_param takes a writable string, so each case works on its own copy of the literal.
    std::string buffer(c.text);
    char *text = buffer.data();
    // Starting from a non-null value proves that next_param itself stores the null when there is
    // no value.
    char *param = nullptr, *value = reinterpret_cast<char *>(1);
    char *rest = next_param(text, &param, &value);
    EXPECT_STREQ(param, c.param) << c.text;
    if (c.value)
      EXPECT_STREQ(value, c.value) << c.text;
    else
      EXPECT_EQ(value, nullptr) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
    // The rest may point at the terminating NUL but not beyond it, so a caller can loop until it
    // reads an empty string.
    EXPECT_GE(rest, text);
    EXPECT_LE(rest, text + buffer.size());
  }
}

// size is the capacity passed to the scanner, which may be smaller than the real buffer; result is
// the return value.
struct option_case {
  const char *line, *option;
  int32_t size;
  int result;
  const char *buffer;
};

TEST(cmdline_scanner, option_returns_the_last_value_and_its_full_length) {
  // The result is the full value length even when the copy is cut: size 3 stores "tt" and a NUL
  // but returns 4, so a result of at least size means truncation. "console=" returns 0, a missing
  // option or one without '=' returns -1.
  const option_case cases[] = {
      {"console=ttyS0 console=tty1", "console", 32, 4, "tty1"},
      {"console=ttyS0 console=tty1", "console", 3, 4, "tt"},
      {"console=ttyS0 console=tty1", "console", 1, 4, ""},
      {"consoleX=1", "console", 32, -1, ""},
      {"console", "console", 32, -1, ""},
      {"xconsole=1", "console", 32, -1, ""},
      {"console=", "console", 32, 0, ""},
      {"a=1 console=ttyS0,9600n8 b=2", "console", 32, 12, "ttyS0,9600n8"},
      {"\x01\x1F"
       "console=x\x1Fy",
       "console", 32, 1, "x"},
      {"console=\xA0\xFF", "console", 32, 2, "\xA0\xFF"},
      {"con=sole=1", "con", 32, 6, "sole=1"},
      {"", "console", 32, -1, ""},
  };
  for (const option_case &c : cases) {
    char buffer[32];
    // Without this fill, a stale NUL could hide that the scanner failed to store an empty string
    // when the option is absent.
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(cmdline_scan_option(address_of(c.line), c.option, buffer, c.size), c.result)
        << c.line << " size " << c.size;
    EXPECT_STREQ(buffer, c.buffer) << c.line << " size " << c.size;
  }
}

TEST(cmdline_scanner, zero_address_or_size_leaves_the_buffer_alone) {
  char buffer[4] = {'k', 'e', 'e', 'p'};
  EXPECT_EQ(cmdline_scan_option(0, "console", buffer, 4), -1);
  // A zero size leaves no room even for the terminator, yet the length is still reported, so a
  // caller can measure first.
  EXPECT_EQ(cmdline_scan_option(address_of("console=abc"), "console", buffer, 0), 3);
  EXPECT_EQ(std::string(buffer, 4), "keep");
  EXPECT_EQ(cmdline_scan_flag(0, "quiet"), -1);
}

TEST(cmdline_scanner, flag_gives_the_position_of_the_first_whole_word) {
  // Positions count from 1 so that 0 can mean "not found": nokaslr at index 6 gives 7. An '=' does
  // not end a word, so "nokaslr=1" is no match.
  struct {
    const char *line, *word;
    int result;
  } cases[] = {
      {"quiet nokaslr", "nokaslr", 7},   {"quiet nokaslr", "kaslr", 0},       {"nokaslr=1", "nokaslr", 0},
      {"nokaslr nokaslr", "nokaslr", 1}, {"nokaslrx nokaslr", "nokaslr", 10}, {"quiet", "", 0},
      {"  quiet\x1Fx", "quiet", 3},      {"quiet\xA0", "quiet", 0},           {"", "quiet", 0},
      {"qui quiet", "quiet", 5},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cmdline_scan_flag(address_of(c.line), c.word), c.result) << c.line << " / " << c.word;
}

// A line without NUL that runs up to an inaccessible page: the scanners
// must stop at the 64 KiB window that starts at the line's 16-byte boundary.
class cmdline_window : public ::testing::Test {
 protected:
  void SetUp() override {
    area = static_cast<char *>(
        mmap(nullptr, 0x11000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    // Any read beyond the 64 KiB faults at once instead of passing unnoticed.
    ASSERT_EQ(mprotect(area + 0x10000, 0x1000, PROT_NONE), 0);
    // Neither a NUL nor a blank appears in the fill, so only the window limit can end a value.
    std::memset(area, 'v', 0x10000);
  }
  void TearDown() override { munmap(area, 0x11000); }
  char *area;
};

TEST_F(cmdline_window, scanners_never_read_past_the_window) {
  // The mapping is page-aligned, so this address rounds down to area and the window ends at area +
  // 0x10000, not 64 KiB after the line.
  char *line = area + 5;
  std::memcpy(line, "opt=", 4);
  char buffer[8];
  // 65536 bytes less 5 before the line and 4 for "opt=" leave a value of 65527.
  EXPECT_EQ(cmdline_scan_option(address_of(line), "opt", buffer, sizeof(buffer)), 0x10000 - 5 - 4);
  EXPECT_STREQ(buffer, "vvvvvvv");
  EXPECT_EQ(cmdline_scan_flag(address_of(line), "opt"), 0);

  // A word whose last byte is the window's last byte is not recognised.
  std::memcpy(area + 0x10000 - 6, " quiet", 6);
  EXPECT_EQ(cmdline_scan_flag(address_of(line), "quiet"), 0);
  area[0x10000 - 1] = ' ';
  std::memcpy(area + 0x10000 - 7, " quiet", 6);
  // Moved down one byte, the word has a blank behind it inside the window. It starts at area +
  // 0x10000 - 6; taking off the line's offset 5 and counting from 1 gives 65526.
  EXPECT_EQ(cmdline_scan_flag(address_of(line), "quiet"), 0x10000 - 6 - 5 + 1);
}

// The fixture supplies block and points boot_parameter_ptr at it; the wrappers find the line
// there, as they take no address.
class boot_cmdline_test : public console_fixture {};

TEST_F(boot_cmdline_test, wrappers_read_the_line_of_the_block_in_use) {
  const char *line = "quiet earlyprintk=ttyS1";
  block.hdr.cmdline_address = address_of(line);
  block.cmdline_address_high = 1;  // not read
  EXPECT_EQ(boot_cmdline(), address_of(line));
  char buffer[16];
  EXPECT_EQ(cmdline_get_option("earlyprintk", buffer, sizeof(buffer)), 5);
  EXPECT_STREQ(buffer, "ttyS1");
  EXPECT_EQ(cmdline_has_flag("quiet"), 1);
  block.hdr.cmdline_address = 0;
  // -1 means there is no command line at all, while 0 would mean a line without the flag.
  EXPECT_EQ(cmdline_has_flag("quiet"), -1);
  EXPECT_EQ(cmdline_get_option("earlyprintk", buffer, sizeof(buffer)), -1);
}

}  // namespace
