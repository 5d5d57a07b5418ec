// What module code gets from the host's processor glue and body basics:
// emulated port and interrupt-flag instructions, processors, stack guard,
// virtual clock.
#include <algorithm>
#include <cstring>
#include <map>

#include "export_table.h"

#include "modhost_test_support.h"

namespace {

// Runs the exports of the fixture_body module and compares their results with the state the host
// reports through its modhost calls. SetUp loads the module, and each test looks up a function by
// name and calls it directly. Ports, the interrupt flag and the clock are host state that the
// module changes or reads, so tests read it before and after a call. The last test needs no module
// and checks the export table against the host's symbols.
class modhost_body_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    ASSERT_EQ(modhost_load(module_file("fixture_body")), 0);
  }
  // The cast is unchecked: F must match the signature the fixture defines, and an unknown name is
  // not caught before the call.
  template <typename F>
  F *fn(const char *name) {
    return reinterpret_cast<F *>(modhost_symbol(name));
  }
};

TEST_F(modhost_body_test, PortInstructionsReachTheDeviceModel) {
  std::map<uint16_t, uint32_t> regs;
  std::vector<std::pair<uint16_t, int>> writes;
  ASSERT_EQ(modhost_register_ports(0x300, 8,
                                   {[&](uint16_t port, int) { return regs[port]; },
                                    [&](uint16_t port, int width, uint32_t value) {
                                      writes.push_back({port, width});
                                      regs[port] = value;
                                    }}),
            0);
  regs[0x304] = 0x00ABCDEF;
  auto echo = fn<unsigned(unsigned, unsigned)>("fixture_body_port_echo");
  // The low byte is the 0x5A written to 0x300 and read back, the rest is the register seeded at
  // 0x304: together 0xABCDEF5A.
  EXPECT_EQ(echo(0x300, 0x5A), 0x5Au | 0xABCDEFu << 8);
  EXPECT_EQ(regs[0x302], 0x5Au * 3);
  EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, int>>{{0x300, 1}, {0x302, 2}}));
  // Ports 0x306 and 0x307 already belong to the range 0x300 to 0x307, so the overlapping request
  // is refused as busy.
  EXPECT_EQ(modhost_register_ports(0x306, 4, {}), -16);
  // The handlers capture local variables by reference and must not outlive them.
  modhost_unregister_ports(0x300);
  // Nobody answers: the bus floats high.
  EXPECT_EQ(echo(0x300, 1), 0xFFFFFFFFu);
}

TEST_F(modhost_body_test, InterruptFlagFollowsNestedSaveAndRestore) {
  EXPECT_TRUE(modhost_irqs_enabled());
  EXPECT_EQ(fn<int()>("fixture_body_irq_nesting")(), 7);
  EXPECT_TRUE(modhost_irqs_enabled());
  // Called with interrupts already off, the module keeps them off.
  modhost_set_irqs_enabled(false);
  // Both observations are stored first, because interrupts go back on before any check runs and a
  // failing check must not leave them off.
  int seen = fn<int()>("fixture_body_irq_nesting")();
  bool still_off = !modhost_irqs_enabled();
  modhost_set_irqs_enabled(true);
  EXPECT_EQ(seen, 3);
  EXPECT_TRUE(still_off);
}

TEST_F(modhost_body_test, EachThreadRunsOnItsProcessor) {
  auto cpu = fn<unsigned()>("fixture_body_cpu");
  for (unsigned i = 0; i < modhost_cpu_count; ++i) {
    // Starts at a value no processor has, so a callback that never ran fails the comparison.
    unsigned seen = ~0u;
    modhost_run_on_cpu(i, [&] { seen = cpu(); });
    EXPECT_EQ(seen, i);
  }
  // The result is a handle, not an address to use directly; modhost_percpu_ptr turns it into one
  // processor's copy. A write on processor 2 must leave processor 1's copy at zero.
  uintptr_t counter = modhost_percpu_alloc(8, 8);
  ASSERT_NE(counter, 0u);
  modhost_run_on_cpu(
      2, [&] { *static_cast<uint64_t *>(modhost_percpu_ptr(counter, modhost_current_cpu())) = 9; });
  EXPECT_EQ(*static_cast<uint64_t *>(modhost_percpu_ptr(counter, 2)), 9u);
  EXPECT_EQ(*static_cast<uint64_t *>(modhost_percpu_ptr(counter, 1)), 0u);
}

TEST_F(modhost_body_test, FreedPerProcessorAreasAreFoundAgainZeroed) {
  // Fill what is left in blocks, give all back, and fill it again.
  constexpr size_t block = 64 * 1024;
  std::vector<uintptr_t> first;
  for (uintptr_t a; (a = modhost_percpu_alloc(block, 4096)) != 0;) first.push_back(a);
  ASSERT_FALSE(first.empty());
  for (uintptr_t a : first) {
    EXPECT_EQ(a % 4096, 0u);
    // Every copy is dirtied before it is freed, otherwise the zero check at the end would prove
    // nothing.
    for (unsigned cpu = 0; cpu < modhost_cpu_count; ++cpu)
      std::memset(modhost_percpu_ptr(a, cpu), 0xA5, block);
    modhost_percpu_free(a);
  }
  // Freed in any order, neighbours join again: a block spanning two fits.
  std::vector<uintptr_t> again;
  for (uintptr_t a; (a = modhost_percpu_alloc(block, 4096)) != 0;) again.push_back(a);
  // Getting the same number of blocks shows that the first round lost no space.
  EXPECT_EQ(again.size(), first.size());
  // Freed last to first, where the first round went first to last, so joining has to work in both
  // directions.
  for (size_t i = again.size(); i-- > 0;) modhost_percpu_free(again[i]);
  // All the room had been cut into 64 KiB blocks, so these 128 KiB fit only if freed neighbours
  // were merged.
  uintptr_t wide = modhost_percpu_alloc(2 * block, 8);
  ASSERT_NE(wide, 0u);
  const auto *bytes = static_cast<const uint8_t *>(modhost_percpu_ptr(wide, modhost_cpu_count - 1));
  EXPECT_TRUE(std::all_of(bytes, bytes + 2 * block, [](uint8_t b) { return b == 0; }));
  modhost_percpu_free(wide);
}

TEST_F(modhost_body_test, StackGuardAndClock) {
  EXPECT_EQ(fn<int(const char *)>("fixture_body_checksum")("AB"), 'A' + 'B');
  uint64_t before = modhost_clock_ns();
  unsigned long jiffies = modhost_jiffies();
  fn<void(unsigned)>("fixture_body_wait")(20);
  // Exact equality holds because the clock is virtual: a wait of 20 ms adds 20,000,000 ns and 5
  // jiffies, 4 ms each.
  EXPECT_EQ(modhost_clock_ns() - before, 20000000u);
  EXPECT_EQ(modhost_jiffies() - jiffies, 5u);
}

TEST(modhost_body_table, EveryBodyExportHasAService) {
  std::vector<export_row> rows;
  std::string error;
  ASSERT_TRUE(load_export_table(BODY_EXPORTS, rows, error)) << error;
  for (const export_row &row : rows)
    if (row.kind != export_kind::layout) {
      EXPECT_NE(modhost_symbol(row.name), nullptr) << row.name;
    }
}

}  // namespace
