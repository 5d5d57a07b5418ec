// The stub's own options, read from the kernel command line.
#include <gtest/gtest.h>

#include <string>

#include "firmware_fixture.h"
#include "stub_options.h"
#include "stub_video_option.h"

namespace {

// Runs command lines through stub_parse_cmdline and compares the option globals it leaves behind
// with expected values. The fixture clears those globals before each test, options() gathers them
// into a snapshot whose defaults mean "nothing set", and the parameterized suite checks one line
// per case. The remaining tests cover the video request, a null line, a failed allocation and the
// length limit. The globals persist between calls, so a second parse in one test starts from what
// the first one left.
struct option_state {
  uint8_t nokaslr = 0, noinitrd = 0, nochunk = 0, disable_pci_dma = 0;
  int32_t mem_encrypt = 0, loglevel = 5;
  bool operator==(const option_state &) const = default;
};

std::ostream &operator<<(std::ostream &os, const option_state &s) {
  return os << "nokaslr " << int(s.nokaslr) << " noinitrd " << int(s.noinitrd) << " nochunk "
            << int(s.nochunk) << " pci_dma " << int(s.disable_pci_dma) << " mem_encrypt " << s.mem_encrypt
            << " loglevel " << s.loglevel;
}

class StubOptions : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // stub_loglevel is not reset here; the expected default of 5 relies on the base SetUp.
    opt_nokaslr = opt_noinitrd = opt_nochunk = opt_disable_pci_dma = 0;
    opt_mem_encrypt = 0;
    video_request = {};
  }
  static option_state options() {
    // The values are positional and must follow the field order of option_state, since swapping
    // two fields of the same type would still compile.
    return {opt_nokaslr, opt_noinitrd, opt_nochunk, opt_disable_pci_dma, opt_mem_encrypt, stub_loglevel};
  }
};

struct line_case {
  const char *line;
  option_state expected;
};

void PrintTo(const line_case &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class StubOptionLine : public StubOptions, public ::testing::WithParamInterface<line_case> {};

TEST_P(StubOptionLine, SetsTheOptionsItNames) {
  std::string line = GetParam().line;
  const std::string before = line;
  EXPECT_EQ(stub_parse_cmdline(line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(options(), GetParam().expected);
  EXPECT_EQ(line, before);  // parsed in a copy
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

// Fields left out of an expected value keep their defaults, so {} means the line changes nothing.
// When two words set the same option the later one wins: "efi=debug quiet" ends at 4, "quiet
// efi=debug" at 10. An unknown value such as mem_encrypt=maybe leaves the earlier 1 in place. A
// bare "--" ends the options, but "--=x" does not.
INSTANTIATE_TEST_SUITE_P(
    Lines, StubOptionLine,
    ::testing::Values(
        line_case{"", {}}, line_case{"   ", {}},
        line_case{"root=/dev/sda1 initrd=\\initrd.img console=ttyS0", {}},
        line_case{"nokaslr", {.nokaslr = 1}}, line_case{"nokaslr=0", {.nokaslr = 1}},
        line_case{"xnokaslr NOKASLR nokaslrx", {}}, line_case{"\tquiet\n", {.loglevel = 4}},
        line_case{"noinitrd", {.noinitrd = 1}}, line_case{"mem_encrypt=on", {.mem_encrypt = 1}},
        line_case{"mem_encrypt=off", {.mem_encrypt = -1}},
        line_case{"mem_encrypt=off,on", {.mem_encrypt = 1}},
        line_case{"mem_encrypt=on mem_encrypt=off", {.mem_encrypt = -1}},
        line_case{"mem_encrypt=on mem_encrypt=maybe", {.mem_encrypt = 1}}, line_case{"mem_encrypt", {}},
        line_case{"efi", {}}, line_case{"efi=nochunk", {.nochunk = 1}},
        line_case{"efi=nochunk efi=debug", {.loglevel = 10}}, line_case{"efi=debug quiet", {.loglevel = 4}},
        line_case{"quiet efi=debug", {.loglevel = 10}},
        line_case{"efi=disable_early_pci_dma", {.disable_pci_dma = 1}},
        line_case{"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
        line_case{"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
        line_case{"efi=disable_early_pci_dma efi=nochunk", {.nochunk = 1, .disable_pci_dma = 1}},
        line_case{"efi=\"nochunk,debug\"", {.nochunk = 1, .loglevel = 10}},
        line_case{"efi=nochunky,xdebug", {}}, line_case{"-- nokaslr", {}},
        line_case{"quiet -- noinitrd", {.loglevel = 4}}, line_case{"--=x nokaslr", {.nokaslr = 1}},
        line_case{"\"nokaslr\" noinitrd", {.nokaslr = 1, .noinitrd = 1}},
        line_case{"a=\"quiet nokaslr\" noinitrd", {.noinitrd = 1}}));

TEST_F(StubOptions, VideoValuesAfterEfifbGoToTheGraphicsRequest) {
  // The list request is addressed to vesafb, so it must not turn up as video_list_modes.
  EXPECT_EQ(stub_parse_cmdline("video=vesafb:list video=efifb"), EFI_SUCCESS);
  EXPECT_EQ(video_request.command, video_keep_mode);
  EXPECT_EQ(stub_parse_cmdline("video=efifb:list"), EFI_SUCCESS);
  EXPECT_EQ(video_request.command, video_list_modes);
  // In line order: the later one wins.
  EXPECT_EQ(stub_parse_cmdline("video=efifb:mode=3 video=efifb:800x600"), EFI_SUCCESS);
  EXPECT_EQ(video_request.command, video_resolution);
  EXPECT_EQ(video_request.mode_or_width, 800u);
}

TEST_F(StubOptions, NullLineSetsNothing) {
  EXPECT_EQ(stub_parse_cmdline(nullptr), EFI_SUCCESS);
  EXPECT_EQ(options(), option_state{});
  // No pool call means the null line is turned away before a working copy is made.
  EXPECT_EQ(fake_uefi::calls(fake_uefi::service::allocate_pool), 0u);
}

TEST_F(StubOptions, FailedWorkingCopySetsNothing) {
  fake_uefi::inject_fault(fake_uefi::service::allocate_pool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(stub_parse_cmdline("nokaslr quiet"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(options(), option_state{});
}

TEST_F(StubOptions, BytesAfterTheFirst2047AreNotParsed) {
  // 2040 bytes plus the 8 of " nokaslr" make 2048; cut at 2047 the line ends in "nokasl", which
  // names no option.
  std::string line(2040, 'x');
  line += " nokaslr";  // its last byte is byte 2048
  EXPECT_EQ(stub_parse_cmdline(line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(opt_nokaslr, 0);
  line.pop_back();
  // Dropping one leading x makes room for the final r: 2039 + 8 = 2047.
  line.erase(0, 1);
  line += "r";  // now it ends at byte 2047
  EXPECT_EQ(stub_parse_cmdline(line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(opt_nokaslr, 1);
}

}  // namespace
