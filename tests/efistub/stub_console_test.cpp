// The console writer's UTF-8 to UTF-16 conversion and chunking, and the
// level rules, prefix and truncation of stub_printk.
#include <string>
#include <vector>

#include "firmware_fixture.h"

namespace {

using StubConsole = FirmwareTest;

// Joins the units of all output calls, so conversion can be checked without regard to where chunks
// end.
std::u16string all_units() {
  std::u16string units;
  for (const auto &call : fake_uefi::console_calls()) units += call;
  return units;
}

struct utf8_case {
  const char *bytes;
  std::u16string units;
};

// A byte that does not begin a valid sequence becomes the one unit of the same value, and decoding
// resumes at the next byte: C3 28 gives U+00C3 and then "(". Each line feed gets a carriage
// return, even after an existing one.
TEST_F(StubConsole, TurnsUtf8IntoUtf16) {
  const utf8_case cases[] = {
      {"a\nb", u"a\r\nb"},
      {"\r\n", u"\r\r\n"},
      {"\xC3\x28", u"\u00C3("},
      {"\xC0\x80", u"\u00C0\u0080"},                      // overlong
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                // surrogate pair D83D DE00
      {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},  // above U+10FFFF
      {"\xE2\x82\xAC\xC3\xA9", u"\u20AC\u00E9"},
      {"\xBF\xF8\xFF", u"\u00BF\u00F8\u00FF"},
      {"\xE2\x82", u"\u00E2\u0082"},  // cut short by the NUL
  };
  for (const utf8_case &c : cases) {
    // The reset discards the recorded calls of the previous case, and the system table is then set
    // again for the writer.
    fake_uefi::reset();
    stub_systab = fake_uefi::system_table();
    con_write_utf8(c.bytes);
    EXPECT_EQ(all_units(), c.units) << c.bytes;
  }
}

TEST_F(StubConsole, WritesLongTextInChunks) {
  std::string text(300, 'x');
  con_write_utf8(text.c_str());
  const auto &calls = fake_uefi::console_calls();
  ASSERT_EQ(calls.size(), 3u);
  // A chunk is closed once it holds 126 units, since the next character may need two: 300 = 126 +
  // 126 + 48.
  EXPECT_EQ(calls[0].size(), 126u);
  EXPECT_EQ(calls[1].size(), 126u);
  EXPECT_EQ(calls[2].size(), 48u);

  fake_uefi::reset();
  stub_systab = fake_uefi::system_table();
  con_write_utf8("");
  EXPECT_TRUE(fake_uefi::console_calls().empty());
}

TEST_F(StubConsole, ChunksNeverSplitAPairOrOverflow) {
  // With 125 units the chunk is still open, so the surrogate pair goes in whole and brings it to
  // 127. Both line feeds, four units after conversion, go to the next chunk.
  std::string text(125, 'x');
  text += "\xF0\x9F\x98\x80\n\n";
  con_write_utf8(text.c_str());
  const auto &calls = fake_uefi::console_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].size(), 127u);
  EXPECT_EQ(calls[1], u"\r\n\r\n");
}

struct level_case {
  int loglevel;
  const char *format;
  const char *printed;
  // Counts the formatted message without the level header, the "EFI stub: " prefix or added
  // carriage returns: "ERROR: bad\n" gives 11. A filtered message gives 0.
  int result;
};

// A message is printed when its level is below loglevel: level 4 passes at 5 but not at 4. Text
// with the "c" header or no header is printed without prefix, even at 0. The digits 8 and 9 are no
// levels, so their header stays in the text and is counted.
TEST_F(StubConsole, FiltersByLevelAndPrefixes) {
  const level_case cases[] = {
      {5, "\0016info\n", "", 0},
      {5, "\0013ERROR: bad\n", "EFI stub: ERROR: bad\r\n", 11},
      {5, "\0014WARNING: w\n", "EFI stub: WARNING: w\r\n", 11},
      {4, "\0014WARNING: w\n", "", 0},
      {4, "\0013ERROR: e\n", "EFI stub: ERROR: e\r\n", 9},
      {10, "\0017DEBUG: d\n", "EFI stub: DEBUG: d\r\n", 9},
      {5, "\0017DEBUG: d\n", "", 0},
      {0, "\001cmore", "more", 4},
      {0, "plain", "plain", 5},
      {5, "\0019x",
       "\x01"
       "9x",
       3},
      {5, "\0018x",
       "\x01"
       "8x",
       3},
  };
  for (const level_case &c : cases) {
    fake_uefi::reset();
    stub_systab = fake_uefi::system_table();
    stub_loglevel = c.loglevel;
    EXPECT_EQ(stub_printk(c.format), c.result) << c.format;
    EXPECT_EQ(fake_uefi::console_text(), c.printed) << c.format;
  }
}

TEST_F(StubConsole, FormatsArguments) {
  EXPECT_EQ(stub_printk("\0013ERROR: Failed to load initrd: 0x%lx\n", 0x8000000EUL), 41);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to load initrd: 0x8000000e\r\n");
}

TEST_F(StubConsole, AFailingConsoleLosesTheTextSilently) {
  // The short message takes two writes, and both are made to fail.
  fake_uefi::inject_fault(fake_uefi::service::output_string, EFI_DEVICE_ERROR, 0, 2);
  // The result comes from formatting, so lost output does not change it.
  EXPECT_EQ(stub_printk("\0013ERROR: x\n"), 9);
  EXPECT_EQ(fake_uefi::calls(fake_uefi::service::output_string), 2u);
  EXPECT_EQ(fake_uefi::console_text(), "");
}

TEST_F(StubConsole, TruncatesLongMessages) {
  // 255 bytes is the longest message that fits; 256 is the first to be cut. The level header does
  // not use up any of that space.
  for (int length : {255, 256, 300}) {
    fake_uefi::reset();
    stub_systab = fake_uefi::system_table();
    std::string text(size_t(length), 'm');
    int result = stub_printk("\0013%s", text.c_str());
    std::string printed = fake_uefi::console_text();
    if (length == 255) {
      EXPECT_EQ(result, 255);
      EXPECT_EQ(printed, "EFI stub: " + text);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(printed, "EFI stub: " + std::string(255, 'm') + "[Message truncated]\r\n");
    }
  }
}

TEST_F(StubConsole, TruncationKeepsWholeUtf8Sequences) {
  // The last character takes two bytes in UTF-8, making 256 in all. Cutting at 255 would leave
  // half of it, so it is dropped whole and 254 bytes remain.
  std::u16string wide = std::u16string(254, u'a') + u"\u00E9";
  EXPECT_EQ(stub_printk("%ls", wide.c_str()), -1);
  EXPECT_EQ(fake_uefi::console_text(), std::string(254, 'a') + "[Message truncated]\r\n");
}

}  // namespace
