// The boot-time random value: what it mixes, and a known value for a known
// block and a scripted timer.
#include <gtest/gtest.h>

#include "boot_params.h"
#include "boot_random.h"
#include "cpu_probe.h"
#include "machine_fake.h"
#include "port_io.h"

namespace {

constexpr uint16_t pit_command = 0x43, pit_counter0 = 0x40;

class boot_random_test : public ::testing::Test {
 protected:
  void SetUp() override {
    port_fake::reset();
    install_port_io_hooks();
    cpu_fake::reset();
    cpu_probe = {};
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&block);
    for (unsigned i = 0; i < sizeof(block); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    boot_parameter_ptr = &block;
  }
  // The probe result is kept, so a new processor needs a new probe.
  static void processor(uint32_t leaf1_ecx, uint32_t leaf1_edx) {
    cpu_fake::reset();
    cpu_probe = {};
    cpu_fake::eflags_toggleable = 0x200000;
    cpu_fake::set_leaf(0, 0, 1, 0, 0, 0);
    cpu_fake::set_leaf(1, 0, 0x600, 0, leaf1_ecx, leaf1_edx);
  }
  boot_params block;
};

TEST_F(boot_random_test, known_value_from_block_and_timer) {
  // First read-back still shows a null count: its count 0x2211 is not used.
  port_fake::set_inputs(pit_counter0, {0x40, 0x11, 0x22, 0x00, 0x34, 0x12});
  EXPECT_EQ(boot_random_long("Physical"), 0x94398429u);
  EXPECT_EQ(port_fake::writes_to(pit_command), (std::vector<uint16_t>{0xC2, 0xC2}));
  EXPECT_EQ(port_fake::reads_of(pit_counter0), 6u);
}

TEST_F(boot_random_test, purpose_text_is_not_read_and_every_block_byte_counts) {
  port_fake::set_input(pit_counter0, 0x12);  // a steady count 0x1212
  uint32_t physical = boot_random_long("Physical");
  EXPECT_EQ(boot_random_long("EFI"), physical);
  reinterpret_cast<uint8_t *>(&block)[sizeof(block) - 1] ^= 1;
  EXPECT_NE(boot_random_long("Physical"), physical);
}

TEST_F(boot_random_test, timer_stuck_at_null_count_still_gives_a_value) {
  port_fake::set_inputs(pit_counter0, {0x00, 0x40, 0x40});
  uint32_t settled = boot_random_long("Physical");
  port_fake::reset();
  port_fake::set_input(pit_counter0, 0x40);  // status, low and high alike, for ever
  EXPECT_EQ(boot_random_long("Physical"), settled);
  EXPECT_GT(port_fake::writes_to(pit_command).size(), 1u);
}

TEST_F(boot_random_test, rdrand_and_counter_are_xored_in) {
  // Both go into the same XOR, so a value from either source gives the same
  // result; the timer is not read once there is a counter.
  processor(0, 1u << 4);
  cpu_fake::tsc = 0xABCD00005678ull;  // only the low half counts
  uint32_t from_counter = boot_random_long("Physical");
  EXPECT_TRUE(port_fake::log().empty());

  processor(1u << 30, 1u << 4);
  cpu_fake::tsc = 0;
  cpu_fake::rdrand_answers = {{false, 0}, {false, 0}, {true, 0x5678}, {true, 0x9999}};
  EXPECT_EQ(boot_random_long("Physical"), from_counter);
  EXPECT_EQ(cpu_fake::rdrand_calls, 3u);

  // Ten failures add nothing and the counter is still mixed in.
  processor(1u << 30, 1u << 4);
  cpu_fake::tsc = 0x5678;
  EXPECT_EQ(boot_random_long("Physical"), from_counter);
  EXPECT_EQ(cpu_fake::rdrand_calls, 10u);
}

}  // namespace
