// choose_load_address from the command line and the block to the address
// it leaves for the unpacking.
#include <gtest/gtest.h>

#include "boot_random.h"
#include "kaslr.h"
#include "kaslr_fixture.h"
#include "physical_map.h"

namespace {

constexpr uint64_t M = 1 << 20;
using runs = std::vector<std::pair<uint64_t, uint32_t>>;

const char disabled[] = "\n\nPhysical KASLR disabled: no suitable memory region!\n\n";
const char invalid[] = "\n\nInvalid physical address chosen!\n\n\n";

class kaslr_choice_test : public kaslr_fixture {
 protected:
  void SetUp() override {
    kaslr_fixture::SetUp();
    // As the head stub leaves it: output 16 MiB, the moved copy ending at
    // output + init_area_size, the payload inside it.
    block.hdr.init_area_size = 0x1A7E000;
    output = 16 * M;
    virt_offset = 16 * M;
    add_e820(0, 0x9FC00);
    add_e820(0x100000, 511 * M);
  }
  void choose(uint32_t output_size = 24 * M) {
    choose_load_address(payload, 0x400000, &output, output_size, &virt_offset);
  }

  static constexpr uint32_t payload = 30 * M;
  uint32_t output, virt_offset;
};

TEST_F(kaslr_choice_test, nokaslr_leaves_everything_as_it_was) {
  set_cmdline("quiet nokaslr mem=64M");
  choose();
  EXPECT_EQ(console_text(), "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n");
  EXPECT_EQ(output, 16 * M);
  EXPECT_EQ(virt_offset, 16 * M);
  EXPECT_EQ(block.hdr.load_flags & 0x02, 0);
  EXPECT_EQ(load_address_limit, kaslr_initial_limit) << "options read after nokaslr";

  // Only the whole word counts.
  SetUp();
  set_cmdline("nokaslr=1");
  choose();
  EXPECT_EQ(block.hdr.load_flags & 0x02, 0x02);
  EXPECT_EQ(console_text(), "");
}

TEST_F(kaslr_choice_test, one_remaining_slot_is_the_address) {
  // The copy reaches 0x2A7E000, so the first slot is 48 MiB; mem=80M leaves
  // room for a 24 MiB image there only.
  set_cmdline("mem=80M");
  choose();
  EXPECT_EQ(slots(), (runs{{48 * M, 1}}));
  EXPECT_EQ(output, 48 * M);
  EXPECT_EQ(virt_offset, 48 * M);
  EXPECT_EQ(block.hdr.load_flags & 0x02, 0x02);
  EXPECT_EQ(console_text(), "");
}

TEST_F(kaslr_choice_test, everything_that_must_survive_is_avoided) {
  physical_map pages(60 * M, 4096), line(100 * M, 4096);
  ASSERT_TRUE(pages.mapped() && line.mapped());
  boot_params *moved = physical_map::at<boot_params>(60 * M);
  *moved = block;
  boot_parameter_ptr = moved;
  std::strcpy(physical_map::at<char>(100 * M), "root=/dev/sda1 console=ttyS0");
  moved->hdr.cmdline_address = 100 * M;
  moved->hdr.initrd_address = 140 * M;
  moved->hdr.initrd_size = 1 * M;
  choose(16 * M);
  EXPECT_EQ(avoid_range[0].start, payload);
  EXPECT_EQ(avoid_range[0].size, 16 * M + 0x1A7E000 - payload);
  EXPECT_EQ(avoid_range[2].size, 29u);
  EXPECT_EQ(avoid_range[3].start, 60 * M);
  EXPECT_EQ(avoid_range[3].size, 4096u);
  EXPECT_EQ(slots(), (runs{{64 * M, 2}, {112 * M, 1}, {144 * M, 23}}));
  EXPECT_GE(output, 64 * M);
  EXPECT_EQ(output % (16 * M), 0u);

  // The high halves of the RAM disk's address and size count.
  SetUp();
  block.hdr.initrd_address = 140 * M;
  block.hdr.initrd_size = 1 * M;
  block.initrd_address_high = 1;
  block.initrd_size_high = 2;
  choose(16 * M);
  EXPECT_EQ(avoid_range[1].start, 0x100000000ull + 140 * M);
  EXPECT_EQ(avoid_range[1].size, 0x200000000ull + 1 * M);
  EXPECT_EQ(avoid_range[2].size, 0u) << "no command line, no row";
}

TEST_F(kaslr_choice_test, pick_counts_through_the_runs) {
  slot_range[0] = {16 * M, 2};
  slot_range[1] = {80 * M, 3};
  slot_range[2] = {200 * M, 1};
  slot_range_count = 3;
  slot_total = 6;
  struct {
    uint32_t random;
    uint64_t slot;
  } cases[] = {{0, 16 * M},  {1, 32 * M}, {2, 80 * M},         {4, 112 * M},
               {5, 200 * M}, {6, 16 * M}, {0xFFFFFFFF, 96 * M}};
  for (const auto &c : cases) EXPECT_EQ(slot_for_random(c.random), c.slot) << c.random;
}

TEST_F(kaslr_choice_test, random_value_reaches_every_slot) {
  // A time-stamp counter whose value steers boot_random_long: for each
  // slot, find a counter value that picks it, then choose with it.
  const std::vector<uint32_t> expected = {48 * M, 64 * M, 80 * M, 96 * M};
  for (uint32_t k = 0; k < expected.size(); ++k) {
    SetUp();
    cpu_fake::eflags_toggleable = 0x200000;
    cpu_fake::set_leaf(0, 0, 1, 0, 0, 0);
    cpu_fake::set_leaf(1, 0, 0x600, 0, 0, 1u << 4);
    set_cmdline("mem=128M");
    block.hdr.load_flags |= 0x02;  // as the block reads while choosing
    uint32_t tsc = 0;
    while (boot_random_long("Physical") % expected.size() != k && tsc < 1000) cpu_fake::tsc = ++tsc;
    ASSERT_LT(tsc, 1000u) << "the counter does not steer the value";
    choose();
    EXPECT_EQ(slot_total, expected.size());
    EXPECT_EQ(output, expected[k]) << "counter " << tsc;
    EXPECT_EQ(virt_offset, expected[k]);
  }
}

TEST_F(kaslr_choice_test, no_room_keeps_the_output_and_zeroes_the_offset) {
  struct {
    const char *line;
    uint32_t output;
    std::string messages;
  } cases[] = {
      // Output above 512 MiB: minimum 512 MiB leaves no room below the limit.
      {"", 600 * M, disabled},
      // Output 20 MiB raises the minimum to 32 MiB: 32 + 16 passes 47.
      {"mem=47M", 20 * M, disabled},
      {"memmap=1M$1G,1M$2G,1M$3G,1M$4G,1M$5G", 16 * M, disabled},
      // Room for the bounds, but no slot: candidate 0.
      {"memmap=32M$48M mem=80M", 16 * M, std::string(invalid) + disabled},
  };
  for (const auto &c : cases) {
    SetUp();
    set_cmdline(c.line);
    output = c.output;
    choose(16 * M);
    EXPECT_EQ(console_text(), c.messages) << c.line;
    EXPECT_EQ(output, c.output) << c.line;
    EXPECT_EQ(virt_offset, 0u) << c.line;
    EXPECT_EQ(block.hdr.load_flags & 0x02, 0x02) << "attempted, so set: " << c.line;
  }
}

}  // namespace
