// The stub's bounded formatter: conversions, layout, bounds, UTF-16 text.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "stub_console.h"

namespace {

// Formats into a roomy buffer; the result's length must match the text.
template <typename... Args>
std::string format(const char *fmt, Args... args) {
  char out[128];
  int length = boot::snprintf(out, sizeof(out), fmt, args...);
  EXPECT_EQ(length, int(std::string(out, size_t(length)).size()));
  // The returned length bounds the string, not the terminating NUL, so a NUL written by "%c"
  // remains visible to the comparison.
  return std::string(out, size_t(length));
}

TEST(StubFormat, Integers) {
  EXPECT_EQ(format("%05d", -42), "-0042");
  // The most negative value has no positive counterpart in its type, so the magnitude has to be
  // formed without a signed negation.
  EXPECT_EQ(format("%d", INT32_MIN), "-2147483648");
  EXPECT_EQ(format("%lld", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(format("%llu", UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(format("%llu", 10000000000000000000ull), "10000000000000000000");
  EXPECT_EQ(format("%llu", 0x0001000000010000ull), "281474976776192");
  EXPECT_EQ(format("%llu", 99990000ull), "99990000");
  EXPECT_EQ(format("%u", 0u), "0");
  // The plus and space flags affect signed conversions only.
  EXPECT_EQ(format("%+d|% d|%+u|% u", 5, 5, 5u, 5u), "+5| 5|5|5");
  // The arguments are cut to the named width first: 0x18000 becomes 0x8000, and 0x1FF becomes
  // 0xFF.
  EXPECT_EQ(format("%hd|%hhd|%hu|%hhu", 0x18000, 0x1FF, 0x18000, 0x1FF), "-32768|-1|32768|255");
  EXPECT_EQ(format("%ld|%lu", -1L, 4294967295UL), "-1|4294967295");
  // Zero under a precision of zero prints no digits at all.
  EXPECT_EQ(format("%.0hhu|%.0hhu", 0, 7), "|7");
  EXPECT_EQ(format("%#d|%#u", 12, 12u), "12|12");
}

// The 16-bit pieces' carries against the host's own conversion, at the
// pieces' boundaries and across the range.
TEST(StubFormat, DecimalMatchesTheHostEverywhere) {
  std::vector<uint64_t> values = {9999,
                                  10000,
                                  65535,
                                  65536,
                                  99999999,
                                  100000000,
                                  4294967295ull,
                                  4294967296ull,
                                  281474976710655ull,
                                  281474976710656ull,
                                  9999999999999999999ull};
  // A fixed seed for an xorshift generator makes the sequence the same in each run, so a failure
  // can be repeated.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The growing shift yields numbers of every bit length, where plain 64-bit values would nearly
    // all have 19 or 20 digits.
    values.push_back(x >> (i % 64));
  }
  for (uint64_t v : values) EXPECT_EQ(format("%llu", v), std::to_string(v)) << v;
}

TEST(StubFormat, OctalAndHexadecimal) {
  EXPECT_EQ(format("%08lx", 0x1234UL), "00001234");
  EXPECT_EQ(format("%x|%X", 0xBEEFu, 0xBEEFu), "beef|BEEF");
  EXPECT_EQ(format("%llx", 0xFEDCBA9876543210ull), "fedcba9876543210");
  EXPECT_EQ(format("%llo", UINT64_MAX), "1777777777777777777777");
  // Zero keeps its 0x prefix here, which differs from the C library, where "%#x" of 0 gives a bare
  // 0.
  EXPECT_EQ(format("%#x|%#X|%#.0x", 0u, 0xABu, 0u), "0x0|0XAB|");
  EXPECT_EQ(format("%#o|%#o|%#.0o|%o", 8u, 0u, 0u, 8u), "010|0|0|10");
  // The width includes the prefix, which leaves six digits. In the next check the precision turns
  // zero padding off, so spaces fill the field.
  EXPECT_EQ(format("%#08x", 0x1Fu), "0x00001f");
  EXPECT_EQ(format("%08.3x", 0x1Fu), "     01f");
  EXPECT_EQ(format("%p|%#p", (void *)0x1234, (void *)0x1234), "00001234|0x00001234");
}

TEST(StubFormat, WidthAndPrecision) {
  EXPECT_EQ(format("%5d|%-5d|%-05d", 42, 42, 42), "   42|42   |42   ");
  // A negative width argument means left alignment, and a negative precision counts as none given.
  EXPECT_EQ(format("%*d|%*d", 4, 7, -4, 7), "   7|7   ");
  EXPECT_EQ(format("%.*d|%.*d", 3, 7, -1, 7), "007|7");
  EXPECT_EQ(format("%0*d", -4, 7), "7   ");
  EXPECT_EQ(format("%.d", 0), "");
  EXPECT_EQ(format("%+05d", 3), "+0003");
}

TEST(StubFormat, CharactersAndStrings) {
  EXPECT_EQ(format("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |");
  // A null string becomes "(null)" only if the precision has room for all six characters;
  // otherwise nothing is written.
  EXPECT_EQ(format("%s|%.3s|%.6s", (char *)nullptr, (char *)nullptr, (char *)nullptr), "(null)||(null)");
  EXPECT_EQ(format("%ls", (char16_t *)nullptr), "(null)");
  EXPECT_EQ(format("%c%3c%-3c|", 'a', 'b', 'c'), "a  bc  |");
  EXPECT_EQ(format("%05s|%+c", "x", 'y'), "    x|y");
  EXPECT_EQ(format("%lc%lc", 0x41, 0xE9), "A\xC3\xA9");
  // A zero wide character writes nothing, while a zero "%c" writes a real NUL byte.
  EXPECT_EQ(format("x%lcy", 0), "xy");
  EXPECT_EQ(format("%c", 0), std::string(1, '\0'));
}

TEST(StubFormat, DirectivesThatEndTheOutput) {
  // An unknown conversion stops the output, since the types of the arguments after it can no
  // longer be known. The text written before it is kept.
  EXPECT_EQ(format("ab%qcd"), "ab");
  EXPECT_EQ(format("ab%5%cd"), "ab");
  EXPECT_EQ(format("ab%"), "ab");
  EXPECT_EQ(format("a%%b"), "a%b");
  EXPECT_EQ(format("a%Lld", 1LL), "a");
}

TEST(StubFormat, BoundedWriting) {
  char out[8] = "xxxxxxx";
  // The return value is the full length that the text needs, whatever the buffer holds, so a null
  // buffer of size 0 can be used to measure.
  EXPECT_EQ(boot::snprintf(nullptr, 0, "%d", 12345), 5);
  EXPECT_EQ(boot::snprintf(out, 1, "%d", 12345), 5);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
  EXPECT_EQ(boot::snprintf(out, 4, "abcdef"), 6);
  EXPECT_STREQ(out, "abc");
  // Four bytes were allowed, so the byte just behind them must be untouched.
  EXPECT_EQ(out[4], 'x');
}

TEST(StubFormat, Utf16Text) {
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  const char16_t lone_low[] = {0xDC00, 'a', 0};
  const char16_t lone_high[] = {0xD800, 'a', 0};
  const char16_t letters[] = {'a', 0xE9, 0};
  const char16_t euro[] = {0x20AC, 0};
  // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which takes four bytes in UTF-8.
  // A surrogate without its partner becomes U+FFFD.
  EXPECT_EQ(format("%ls", pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(format("%ls", lone_low),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(format("%ls", lone_high),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(format("%ls", euro), "\xE2\x82\xAC");
  // Precision counts UTF-8 bytes and not UTF-16 units: after the "a" one byte is left, and the
  // two-byte letter is dropped whole.
  EXPECT_EQ(format("%.*ls", 2, letters), "a");
  EXPECT_EQ(format("%.3ls", pair), "");                   // a pair needs more than 3 bytes of room
  EXPECT_EQ(format("%.3ls", lone_high), "\xEF\xBF\xBD");  // U+FFFD fits in 3
  EXPECT_EQ(format("%4ls|%-4ls|", letters, letters), " a\xC3\xA9|a\xC3\xA9 |");

  char out[3] = {'x', 'x', 'x'};
  // The text needs three bytes and a NUL. Only one byte is left after the "a", so the letter is
  // not split, yet the full length is returned.
  EXPECT_EQ(boot::snprintf(out, sizeof(out), "%ls", letters), 3);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], '\0');
  char four[4];
  EXPECT_EQ(boot::snprintf(four, sizeof(four), "%lsb", letters), 4);
  EXPECT_STREQ(four, "a\xC3\xA9");
}

// UTF-16 text that runs up to an inaccessible page, without a NUL: under a
// precision the walk may read only the units that the precision can hold.
class Utf16BeforeGuardPage : public ::testing::Test {
 protected:
  void SetUp() override {
    pages = static_cast<uint8_t *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // Any read past the first page now faults, so reading one unit too many ends the test program
    // at once.
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  }
  void TearDown() override { munmap(pages, 2 * page); }
  // The units stored little-endian so that the last one ends at the page.
  const uint8_t *at_page_end(const std::u16string &units) {
    uint8_t *start = pages + page - 2 * units.size();
    for (size_t i = 0; i < units.size(); ++i) {
      // Storing single bytes fixes the order of each unit regardless of the host's own.
      start[2 * i] = uint8_t(units[i]);
      start[2 * i + 1] = uint8_t(units[i] >> 8);
    }
    return start;
  }
  static constexpr size_t page = 4096;
  uint8_t *pages = nullptr;
};

TEST_F(Utf16BeforeGuardPage, HighSurrogateWithoutRoomIsNotLookedPast) {
  struct text_case {
    std::u16string units;
    int precision;
    std::string expected;
  };
  // After "a" with a precision of 3, two bytes are left. The high surrogate needs four with a
  // partner or three as U+FFFD, so neither fits and the next unit, here on the guarded page, must
  // not be read. "abc" shows that a used-up precision stops the walk as well.
  const std::vector<text_case> cases = {
      {{u'a', 0xD800}, 3, "a"},
      {{u'a', 0xD800}, 2, "a"},
      {{0xD800}, 2, ""},
      {{0xE9, 0xD800}, 4, "\xC3\xA9"},
      {{u'a', 0xD83D, 0xDE00}, 4, "a"},  // the pair lies inside the text
      {{0xD83D, 0xDE00}, 4, "\xF0\x9F\x98\x80"},
      {{u'a', u'b', u'c'}, 3, "abc"},
  };
  for (const text_case &c : cases) {
    const uint8_t *text = at_page_end(c.units);
    EXPECT_EQ(format("%.*ls", c.precision, text), c.expected) << "precision " << c.precision;
  }
}

TEST(StubFormat, CommandLineFromLoadOptions) {
  const char16_t options[] = {'r', 'o', 'o', 't', '=', '/', 0x2603, 'x', 0};
  // "root=/" takes six bytes and U+2603 three, which makes nine. With a limit of eight the symbol
  // is dropped, and the "x" behind it is not pulled forward even though it would fit.
  EXPECT_EQ(format("%.*ls", 9, options), "root=/\xE2\x98\x83");
  EXPECT_EQ(format("%.*ls", 8, options), "root=/");
}

}  // namespace
