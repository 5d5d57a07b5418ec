// The kernel command line built from the UTF-16 load options, and the
// recognition of a whole boot-option record passed as load options.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "fake_measurement.h"
#include "firmware_fixture.h"
#include "stub_cmdline.h"

namespace {

class LoadOptionsCmdline : public FirmwareTest {
 protected:
  std::string built() {
    char *line = build_cmdline_from_load_options(fake_uefi::loaded_image());
    EXPECT_NE(line, nullptr);
    return line ? std::string(line) : std::string("<null>");
  }
  void set_options(const void *data, uint32_t size) {
    fake_uefi::loaded_image()->LoadOptions = const_cast<void *>(data);
    fake_uefi::loaded_image()->LoadOptionsSize = size;
  }
};

struct text_case {
  const char *name;
  std::u16string options;
  std::string line;
};

class LoadOptionsText : public LoadOptionsCmdline, public ::testing::WithParamInterface<text_case> {};

TEST_P(LoadOptionsText, BecomesUtf8UpToNulOrLineFeed) {
  fake_uefi::set_load_options(GetParam().options);
  EXPECT_EQ(built(), GetParam().line);
  EXPECT_EQ(fake_uefi::console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LoadOptionsText,
    ::testing::Values(text_case{"Ascii", u"root=/dev/sda1 initrd=\\boot\\initrd.img quiet",
                                "root=/dev/sda1 initrd=\\boot\\initrd.img quiet"},
                      text_case{"Terminated", std::u16string(u"quiet\0nokaslr", 13), "quiet"},
                      text_case{"LineFeed", u"quiet\nnokaslr", "quiet"}, text_case{"Empty", u"", ""},
                      text_case{"TwoAndThreeBytes", u"\u00e9=\u20ac", "\xc3\xa9=\xe2\x82\xac"},
                      text_case{"SurrogatePair", u"x\U0001F600y", "x\xf0\x9f\x98\x80y"},
                      text_case{"LoneLowSurrogate", std::u16string(u"a") + char16_t(0xDC00) + u"b",
                                "a\xef\xbf\xbd"
                                "b"},
                      text_case{"LoneHighSurrogateInside", std::u16string(u"a") + char16_t(0xD800) + u"b",
                                "a\xef\xbf\xbd"
                                "b"},
                      text_case{"HighSurrogateLast", std::u16string(u"ab") + char16_t(0xD83D), "ab"},
                      // Unpaired surrogates that the terminator or a line feed follows.
                      text_case{"LoneHighSurrogateBeforeNul",
                                std::u16string(u"a b") + char16_t(0xD800) + char16_t(0), "a b\xef\xbf\xbd"},
                      text_case{"LoneHighSurrogateBeforeLineFeed",
                                std::u16string(u"a") + char16_t(0xD800) + u"\nb", "a\xef\xbf\xbd"},
                      text_case{"LoneLowSurrogateBeforeNul",
                                std::u16string(u"a") + char16_t(0xDC00) + char16_t(0), "a\xef\xbf\xbd"}),
    [](const auto &info) { return std::string(info.param.name); });

// Options without a NUL end at the buffer's end; an odd last byte is not
// read. The buffer ends at an inaccessible page, so a read past it shows;
// the conversion runs in a child so that such a read fails only this test.
TEST_F(LoadOptionsCmdline, UnterminatedOptionsEndAtTheirSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto convert = [this] {
    void *pages = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(static_cast<char *>(pages) + 4096, 4096, PROT_NONE)) std::exit(2);
    const std::u16string text = u"console=ttyS0 nokaslr";
    char16_t *options = reinterpret_cast<char16_t *>(static_cast<char *>(pages) + 4096) - text.size();
    text.copy(options, text.size());
    bool ok = true;
    set_options(options, uint32_t(text.size() * 2));
    ok &= built() == "console=ttyS0 nokaslr";
    // One byte short: the last unit is dropped whole.
    set_options(options, uint32_t(text.size() * 2 - 1));
    ok &= built() == "console=ttyS0 nokasl";
    // A high surrogate as the very last unit is not taken either.
    options[text.size() - 1] = char16_t(0xD83D);
    set_options(options, uint32_t(text.size() * 2));
    ok &= built() == "console=ttyS0 nokasl";
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(convert(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadOptionsCmdline, RawOptionsAreMeasuredBeforeAnyFixup) {
  auto &tpm = fake_uefi::install_tcg2();
  std::u16string text = u"quiet";
  fake_uefi::set_load_options(text);
  EXPECT_EQ(built(), "quiet");
  ASSERT_EQ(tpm.measured.size(), 1u);
  EXPECT_EQ(tpm.measured[0].data, uint64_t(uintptr_t(fake_uefi::loaded_image()->LoadOptions)));
  EXPECT_EQ(tpm.measured[0].length, 10u);

  // Nothing to measure: no call.
  fake_uefi::set_load_options(u"");
  EXPECT_EQ(built(), "");
  EXPECT_EQ(tpm.measured.size(), 1u);
}

// A size without a buffer would have the measurement and the conversion
// read from address 0.
TEST_F(LoadOptionsCmdline, SizeWithoutBufferGivesAnEmptyLine) {
  auto &tpm = fake_uefi::install_tcg2();
  set_options(nullptr, 64);
  EXPECT_EQ(built(), "");
  EXPECT_TRUE(tpm.measured.empty());
}

TEST_F(LoadOptionsCmdline, FailedAllocationGivesNoLine) {
  fake_uefi::set_load_options(u"quiet");
  fake_uefi::inject_fault(fake_uefi::service::allocate_pool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(build_cmdline_from_load_options(fake_uefi::loaded_image()), nullptr);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

TEST_F(LoadOptionsCmdline, LineIsExactlyItsLengthPlusOneOfLoaderData) {
  static std::vector<std::pair<uint32_t, efi_uintn>> requests;
  static efi_allocate_pool_fn real;
  requests.clear();
  real = stub_systab->BootServices->AllocatePool;
  stub_systab->BootServices->AllocatePool = [](uint32_t type, efi_uintn size, void **buffer) -> efi_status {
    requests.push_back({type, size});
    return real(type, size, buffer);
  };
  fake_uefi::set_load_options(u"a\u00e9\U0001F600");
  EXPECT_EQ(built(), "a\xc3\xa9\xf0\x9f\x98\x80");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, EfiLoaderData);
  EXPECT_EQ(requests[0].second, 8u);
}

std::u16string letters(size_t n) { return std::u16string(n, u'a'); }

TEST_F(LoadOptionsCmdline, OverlongLinesAreCutAtTheLastBlankOutsideQuotes) {
  struct long_case {
    std::u16string options;
    size_t kept;
    int reported;  // -1: no error
  };
  const long_case cases[] = {
      {letters(2047), 2047, -1},
      {letters(2048), 0, 0},
      {letters(2000) + u" " + letters(100), 2000, 2000},
      {letters(2046) + u" " + letters(100), 2046, 2046},
      // A blank that is byte 2048 still cuts before itself.
      {letters(2047) + u" x", 2047, 2047},
      // A blank inside quotes is no cut point: the quoted value goes whole.
      {u"a=1 b=\"" + letters(1000) + u" " + letters(1100) + u"\"", 3, 3},
      // Characters count in UTF-8 bytes.
      {letters(2043) + u" \u20ac", 2047, -1},
      {letters(2044) + u" \u20ac", 2044, 2044},
  };
  for (const long_case &c : cases) {
    SetUp();
    fake_uefi::set_load_options(c.options);
    std::string line = built();
    EXPECT_EQ(line.size(), c.kept);
    EXPECT_EQ(line.substr(0, 4),
              std::string(c.options.begin(), c.options.begin() + 4).substr(0, std::min<size_t>(4, c.kept)));
    std::string error = c.reported < 0 ? ""
                                       : "EFI stub: ERROR: Command line is too long: "
                                         "truncated to " +
                                             std::to_string(c.reported) + " bytes\r\n";
    EXPECT_EQ(fake_uefi::console_text(), error) << c.kept;
  }
}

}  // namespace
