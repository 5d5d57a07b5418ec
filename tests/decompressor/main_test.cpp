// The main sequence's own steps: the block it records and amends, the
// console geometry it sets, and the checks before the unpacking.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "heap.h"
#include "main.h"

namespace {

// Checks three steps of the main sequence through the globals they change and the text they print.
// record_boot_block stores the block's address, settles two header flags and has an uncleared
// block sanitized; set_console_geometry derives ports and buffer from the screen data;
// check_unpack_destination either returns or halts with a message. The tests fill the shared
// block, or heap_start, before making the call, because the steps read their input from there. The
// parameterised classes below build on this one to run the same body over a table of cases.
class main_sequence_test : public console_fixture {
 protected:
  // Only the address is stored, so the text must outlive the call that reads it; string literals
  // do. The header field has 32 bits, so the pointer has to lie below 4 GiB to survive the cast.
  void set_cmdline(const char *line) {
    block.hdr.cmdline_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line));
  }
};

struct encrypt_case {
  const char *cmdline;  // null: no command line
  uint16_t flags_before;
  uint16_t flags_after;
};

class mem_encrypt_test : public main_sequence_test, public testing::WithParamInterface<encrypt_case> {};

TEST_P(mem_encrypt_test, the_later_whole_word_decides) {
  const encrypt_case &c = GetParam();
  block.hdr.extended_load_flags = c.flags_before;
  // With null the address stays as set-up left it, which is how the rows without a command line
  // are made.
  if (c.cmdline) set_cmdline(c.cmdline);
  record_boot_block(&block);
  EXPECT_EQ(block.hdr.extended_load_flags, c.flags_after) << (c.cmdline ? c.cmdline : "(none)");
}

// The option shows as bit 0x80: 0x0004 becomes 0x0084, and the 0x04 beside it must survive. One
// extra character before or after the word, as in xmem_encrypt=on or mem_encrypt=onx, makes it a
// different word that changes nothing.
INSTANTIATE_TEST_SUITE_P(cases, mem_encrypt_test,
                         testing::Values(encrypt_case{"mem_encrypt=off mem_encrypt=on", 0x0004, 0x0084},
                                         encrypt_case{"mem_encrypt=on mem_encrypt=off", 0x0004, 0x0004},
                                         encrypt_case{"quiet mem_encrypt=on", 0x0004, 0x0084},
                                         encrypt_case{"mem_encrypt=onx", 0x0004, 0x0004},
                                         encrypt_case{"xmem_encrypt=on", 0x0004, 0x0004},
                                         // Without a command line the bit stays as the loader left it.
                                         encrypt_case{nullptr, 0x0084, 0x0084},
                                         encrypt_case{nullptr, 0x0004, 0x0004}));

TEST_F(main_sequence_test, records_the_block_and_clears_only_the_randomised_flag) {
  // Cleared first so that the comparison below can only succeed through this call, not through a
  // pointer left by an earlier one.
  boot_parameter_ptr = nullptr;
  block.hdr.load_flags = 0x83;
  record_boot_block(&block);
  EXPECT_EQ(boot_parameter_ptr, &block);
  // 0x83 without bit 0x02 is 0x81; the bits on both sides of it are kept.
  EXPECT_EQ(block.hdr.load_flags, 0x81);
}

TEST_F(main_sequence_test, sanitizes_only_an_uncleared_block_and_keeps_the_amended_flags) {
  set_cmdline("mem_encrypt=on");
  block.acpi_rsdp_address = 0xDEAD0000;
  block.hdr.load_flags = 0x03;
  record_boot_block(&block);
  EXPECT_EQ(block.acpi_rsdp_address, 0xDEAD0000u);  // sentinel 0: untouched

  // The command line and the 0xDEAD0000 address still stand from the first half, so the sentinel
  // is what makes the difference now. The flags are set again because the first call already
  // changed them; with extended_load_flags at 0, the 0x80 found afterwards must come from this
  // second call and have outlived the sanitizing.
  block.block_sentinel = 0xFF;
  block.hdr.load_flags = 0x03;
  block.hdr.extended_load_flags = 0;
  record_boot_block(&block);
  EXPECT_EQ(block.block_sentinel, 0);
  EXPECT_EQ(block.acpi_rsdp_address, 0u);
  EXPECT_EQ(block.hdr.load_flags, 0x01);
  EXPECT_EQ(block.hdr.extended_load_flags, 0x80);
}

TEST_F(main_sequence_test, console_geometry_follows_the_display_mode) {
  block.screen_info.display_mode = 7;
  block.screen_info.text_rows = 43;
  block.screen_info.text_cols = 132;
  set_console_geometry(block.screen_info);
  EXPECT_EQ(console_crtc_port, 0x3B4);
  EXPECT_EQ(console_text_buffer, 0xB0000u);
  EXPECT_EQ(console_state.lines, 43u);
  EXPECT_EQ(console_state.columns, 132u);

  // Rows and columns do not matter here: mode 7 alone selects the monochrome addresses above, and
  // mode 3 gets the colour ones.
  block.screen_info.display_mode = 3;
  set_console_geometry(block.screen_info);
  EXPECT_EQ(console_crtc_port, 0x3D4);
  EXPECT_EQ(console_text_buffer, 0xB8000u);
}

struct destination_case {
  uint32_t output, virt_offset, heap;
  const char *message;  // null: the unpacking may go ahead
};

class destination_test : public main_sequence_test, public testing::WithParamInterface<destination_case> {
 protected:
  // heap_start is global, and zero means that no heap is set; a made-up address left here would
  // pass for a real heap in later tests.
  void TearDown() override { heap_start = 0; }
};

TEST_P(destination_test, stops_on_the_first_failed_check) {
  const destination_case &c = GetParam();
  console_state.serial_port = 0x3F8;
  heap_start = c.heap;
  bool halted = machine_fake::runs_to_halt([&] { check_unpack_destination(c.output, c.virt_offset); });
  EXPECT_EQ(halted, c.message != nullptr);
  if (c.message)
    EXPECT_EQ(serial_text(), std::string("\r\n\r\n") + c.message + "\r\n\r\n -- System halted");
  else
    EXPECT_EQ(serial_text(), "");
}

// The row with 0x1001000 twice and a heap at 0x38000000 breaks more than one rule yet expects the
// physical message, which fixes the order of the checks. 0x1001000 is a multiple of 4 KiB but not
// of 8 KiB. In the last row it is the heap, exactly at 896 MiB, that is too high; one byte lower
// passes.
INSTANTIATE_TEST_SUITE_P(
    cases, destination_test,
    testing::Values(destination_case{0x1000000, 0x1000000, 0x2000000, nullptr},
                    destination_case{0x1002000, 0, 0x37FFFFFF,
                                     nullptr},  // 8 KiB multiples, heap just below 896 MiB
                    destination_case{0x1001000, 0x1000000, 0x2000000,
                                     "Destination physical address inappropriately aligned"},
                    destination_case{0x1001000, 0x1001000, 0x38000000,
                                     "Destination physical address inappropriately aligned"},
                    destination_case{0x1000000, 0x1000800, 0x2000000,
                                     "Destination virtual address inappropriately aligned"},
                    destination_case{0x37000000, 0x37000000, 0x38000000, "Destination address too large"}));

}  // namespace
