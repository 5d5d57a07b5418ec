// Random bytes for the caller and the seed table for the kernel body: its
// three sources, the deleted variable, the earlier table and the failures.
#include "efi_rng.h"
#include "fake_measurement.h"
#include "platform_state_fixture.h"
#include "stub_random.h"

namespace {

using bytes = std::vector<uint8_t>;
using fake_uefi::service;

// The variable is stored under RANDOM_SEED_TABLE_GUID, the same GUID that names the configuration
// table, so the tests pass that GUID for both.
constexpr const char16_t *seed_variable = u"RandomSeed";
// Expected when a buffer was allocated but no new table came of it: either no source gave a byte
// or the firmware refused the install.
constexpr const char *no_seed_text =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
// Expected when the pool allocation itself fails, in place of the text above.
constexpr const char *no_memory_text = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
// Follows one of the two warnings when an earlier table exists. It has no line end, so the tests
// can append it directly and compare the whole console.
constexpr const char *retaining_text = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// The RNG fake's output is compared with counting(0xA0, n). Values wrap at 256, so counting(0x10,
// 512) runs through all byte values twice.
bytes counting(uint8_t first, size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}

// The first argument is taken by value, so the caller's bytes stay unchanged while the expected
// seed is put together.
bytes concat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tests plant sources, call install_random_seed_table and then look at the installed table and
// at what the base fixture recorded: allocations, frees, contents at the time of a free, and the
// console.
class random_seed_test : public platform_state_test {
 protected:
  static random_seed_table *installed() {
    return static_cast<random_seed_table *>(fake_uefi::config_table(RANDOM_SEED_TABLE_GUID));
  }
  // Copies exactly seed_length bytes, so bytes that were reserved but not counted do not appear.
  // The table must not be null.
  static bytes seed_of(const random_seed_table *t) { return bytes(t->seed, t->seed + t->seed_length); }
  // A table that a boot loader installed, in the firmware's pool.
  static random_seed_table *earlier_table(const bytes &seed) {
    // The 4 bytes are the length field in front of the seed; the same header makes a 32-byte seed
    // a 36-byte allocation.
    auto *t = static_cast<random_seed_table *>(firmware_pool(4 + uint32_t(seed.size())));
    t->seed_length = uint32_t(seed.size());
    memcpy(t->seed, seed.data(), seed.size());
    // The table is registered by address, which lets tests compare installed() with the returned
    // pointer to see whether it was replaced.
    fake_uefi::add_config_table(RANDOM_SEED_TABLE_GUID, t);
    return t;
  }
  static bool variable_left() { return fake_uefi::has_variable(seed_variable, RANDOM_SEED_TABLE_GUID); }
};

TEST_F(random_seed_test, rng_bytes_use_the_default_algorithm) {
  uint8_t out[8] = {};
  EXPECT_EQ(rng_get_bytes(8, out), EFI_NOT_FOUND);  // LocateProtocol's status

  fake_uefi::rng_fake &rng = fake_uefi::install_rng();
  EXPECT_EQ(rng_get_bytes(8, out), EFI_SUCCESS);
  EXPECT_EQ(bytes(out, out + 8), counting(0xA0, 8));
  ASSERT_EQ(rng.requests.size(), 1u);
  EXPECT_FALSE(rng.requests[0].raw);
  EXPECT_FALSE(rng.requests[0].other_algorithm);
  EXPECT_EQ(rng.requests[0].length, 8u);

  // Queued answers are used up one per request; with the queue empty the fake succeeds, as the
  // call before this one did.
  rng.answers = {EFI_NOT_READY};
  EXPECT_EQ(rng_get_bytes(8, out), EFI_NOT_READY);
}

TEST_F(random_seed_test, rng_alone_gives_32_raw_bytes) {
  fake_uefi::rng_fake &rng = fake_uefi::install_rng();
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  ASSERT_NE(installed(), nullptr);
  EXPECT_EQ(seed_of(installed()), counting(0xA0, 32));
  ASSERT_EQ(rng.requests.size(), 1u);
  EXPECT_TRUE(rng.requests[0].raw);
  EXPECT_EQ(rng.requests[0].length, 32u);
  ASSERT_EQ(allocations.size(), 1u);
  // The kernel body reads the table after boot services have ended, so it must not lie in memory
  // that is free for reuse from then on.
  EXPECT_EQ(allocations[0].type, uint32_t(EfiACPIReclaimMemory));
  EXPECT_EQ(allocations[0].size, 36u);
  EXPECT_EQ(console(), "");
}

TEST_F(random_seed_test, variable_alone_is_read_then_deleted) {
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, {1, 2, 3, 4, 5});
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  ASSERT_NE(installed(), nullptr);
  EXPECT_EQ(seed_of(installed()), (bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(variable_left());
  // 4 bytes of header and 5 of seed: without an RNG protocol, no 32 bytes are reserved for it.
  EXPECT_EQ(allocations[0].size, 9u);
}

TEST_F(random_seed_test, all_three_sources_in_order) {
  fake_uefi::install_rng();
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, {9, 8, 7});
  random_seed_table *earlier = earlier_table(counting(0x10, 512));
  // The contents must be recorded at the moment of the free, so the watch is set before the call,
  // for the header and all 512 seed bytes.
  watch_on_free[earlier] = 4 + 512;
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  ASSERT_NE(installed(), earlier);
  // The order is fixed: RNG bytes, then the variable, then the earlier seed.
  EXPECT_EQ(seed_of(installed()), concat(concat(counting(0xA0, 32), {9, 8, 7}), counting(0x10, 512)));
  EXPECT_EQ(allocations[0].size, 4u + 32 + 3 + 512);
  // The merged table is cleared and freed once the new one is in place.
  ASSERT_EQ(contents_at_free.count(earlier), 1u);
  // The comparison starts after the 4-byte header, so it covers the seed bytes alone.
  EXPECT_EQ(bytes(contents_at_free[earlier].begin() + 4, contents_at_free[earlier].end()), bytes(512, 0));
  // The one block left is the new table.
  EXPECT_EQ(fake_uefi::pool_outstanding(), 1u);
}

TEST_F(random_seed_test, earlier_table_over_512_bytes_is_only_replaced) {
  fake_uefi::install_rng();
  // One byte above the largest seed that is merged; the previous test covers 512 itself.
  random_seed_table *earlier = earlier_table(counting(0x10, 513));
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  EXPECT_EQ(seed_of(installed()), counting(0xA0, 32));
  EXPECT_EQ(allocations[0].size, 36u);
  EXPECT_EQ(seed_of(earlier), counting(0x10, 513));  // not cleared
  // The old table loses its place in the configuration table but stays allocated, which is why its
  // bytes can still be read above.
  EXPECT_TRUE(freed.empty());
}

TEST_F(random_seed_test, raw_algorithm_unsupported_retries_with_default) {
  fake_uefi::rng_fake &rng = fake_uefi::install_rng();
  // Only the first request is refused. The second finds the queue empty and succeeds.
  rng.answers = {EFI_UNSUPPORTED};
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  ASSERT_EQ(rng.requests.size(), 2u);
  EXPECT_TRUE(rng.requests[0].raw);
  EXPECT_FALSE(rng.requests[1].raw);
  EXPECT_FALSE(rng.requests[1].other_algorithm);
  EXPECT_EQ(seed_of(installed()), counting(0xA0, 32));
}

TEST_F(random_seed_test, other_rng_failure_is_final) {
  fake_uefi::rng_fake &rng = fake_uefi::install_rng();
  rng.answers = {EFI_DEVICE_ERROR};
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, {4, 5});
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  EXPECT_EQ(rng.requests.size(), 1u);
  // The variable's bytes move to the front: a failed RNG leaves no 32-byte gap in the seed.
  EXPECT_EQ(seed_of(installed()), (bytes{4, 5}));
}

TEST_F(random_seed_test, variable_that_cannot_be_deleted_counts_nothing) {
  fake_uefi::install_rng();
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, {0x55, 0x66, 0x77});
  // The read succeeds and only the deletion fails. A variable that stays behind could supply the
  // same bytes again, so they must not count as seed.
  fake_uefi::inject_fault(service::set_variable, EFI_WRITE_PROTECTED);
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  random_seed_table *t = installed();
  EXPECT_EQ(seed_of(t), counting(0xA0, 32));
  // These bytes lie past seed_length but inside the allocation, which reserved 4 + 32 + 3 bytes.
  EXPECT_EQ(bytes(t->seed + 32, t->seed + 35), bytes(3, 0));  // its bytes wiped
  EXPECT_TRUE(variable_left());
}

TEST_F(random_seed_test, variable_grown_since_its_size_was_asked_counts_nothing) {
  fake_uefi::install_rng();
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, counting(1, 8));
  // The size query reports 4 bytes although the variable holds 8, so the buffer reserved for it is
  // too small when the read comes.
  size_query_name = seed_variable;
  size_query_answer = 4;
  EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
  EXPECT_EQ(allocations[0].size, 4u + 32 + 4);
  EXPECT_EQ(seed_of(installed()), counting(0xA0, 32));
  EXPECT_EQ(bytes(installed()->seed + 32, installed()->seed + 36), bytes(4, 0));
  // A variable that was not read successfully is not deleted either.
  EXPECT_TRUE(variable_left());
}

TEST_F(random_seed_test, huge_variable_size_fails_the_allocation_instead_of_wrapping) {
  fake_uefi::install_rng();
  size_query_name = seed_variable;
  size_query_answer = 0xFFFFFFF0u;
  random_seed_table *earlier = earlier_table({1, 2});
  EXPECT_EQ(install_random_seed_table(), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(allocations.size(), 1u);
  // In 32 bits, 0xFFFFFFF0 + 4 + 32 + 2 would wrap to 22, a block too small even for the RNG
  // bytes. The sum stops at the maximum instead, and the pool cannot supply that.
  EXPECT_EQ(allocations[0].size, 0xFFFFFFFFu);
  EXPECT_EQ(console(), std::string(no_memory_text) + retaining_text);
  EXPECT_EQ(installed(), earlier);
  EXPECT_EQ(seed_of(earlier), (bytes{1, 2}));
}

// An earlier table alone is no reason to build a new one: the call returns before allocating and
// leaves that table installed.
TEST_F(random_seed_test, nothing_to_seed_from_is_silent) {
  random_seed_table *earlier = earlier_table({1, 2, 3});
  EXPECT_EQ(install_random_seed_table(), EFI_NOT_FOUND);
  EXPECT_TRUE(allocations.empty());
  EXPECT_EQ(installed(), earlier);
  EXPECT_EQ(seed_of(earlier), (bytes{1, 2, 3}));
  EXPECT_EQ(console(), "");
}

TEST_F(random_seed_test, no_seed_byte_frees_a_cleared_buffer) {
  struct failure_case {
    const char *name;
    bool earlier;
    efi_status rng_status, status;
    const char *message_tail;
  } cases[] = {
      {"rng_fails_no_earlier_table", false, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, ""},
      {"rng_fails_with_earlier_table", true, EFI_TIMEOUT, EFI_TIMEOUT, retaining_text},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs fresh firmware state, or the table, console text and pool count of the
    // previous one would carry over.
    SetUp();
    fake_uefi::rng_fake &rng = fake_uefi::install_rng();
    rng.answers = {c.rng_status};
    random_seed_table *earlier = c.earlier ? earlier_table({7, 7}) : nullptr;
    EXPECT_EQ(install_random_seed_table(), c.status);
    EXPECT_EQ(console(), std::string(no_seed_text) + c.message_tail);
    EXPECT_EQ(installed(), earlier);
    // The earlier table accounts for the one remaining block, so the new buffer was freed in both
    // cases.
    EXPECT_EQ(fake_uefi::pool_outstanding(), c.earlier ? 1u : 0u);
  }
}

TEST_F(random_seed_test, last_failing_call_gives_the_status) {
  // The RNG fails first, then the variable cannot be deleted.
  fake_uefi::rng_fake &rng = fake_uefi::install_rng();
  rng.answers = {EFI_DEVICE_ERROR};
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, {1});
  fake_uefi::inject_fault(service::set_variable, EFI_WRITE_PROTECTED);
  // Both sources fail, and the later status replaces the RNG's EFI_DEVICE_ERROR.
  EXPECT_EQ(install_random_seed_table(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(installed(), nullptr);

  // A variable that reads back empty adds nothing and does not hide the
  // RNG's failure behind its own success.
  SetUp();
  fake_uefi::install_rng().answers = {EFI_DEVICE_ERROR};
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, {});
  size_query_name = seed_variable;
  // The size query promises 4 bytes but the read delivers none, so a source succeeds without
  // adding to the seed.
  size_query_answer = 4;
  EXPECT_EQ(install_random_seed_table(), EFI_DEVICE_ERROR);
  EXPECT_EQ(installed(), nullptr);
  EXPECT_EQ(console(), no_seed_text);
}

TEST_F(random_seed_test, failed_install_wipes_the_new_seed_and_keeps_the_earlier_table) {
  fake_uefi::install_rng();
  fake_uefi::set_variable(seed_variable, RANDOM_SEED_TABLE_GUID, 7, {3, 3});
  random_seed_table *earlier = earlier_table({1, 2});
  fake_uefi::inject_fault(service::install_configuration_table, EFI_OUT_OF_RESOURCES);
  // The new buffer's address is not known in advance, so every free is recorded, at the full 40
  // bytes: header, RNG, variable and earlier seed.
  watch_every_free = 4 + 32 + 2 + 2;
  EXPECT_EQ(install_random_seed_table(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(console(), std::string(no_seed_text) + retaining_text);
  EXPECT_EQ(installed(), earlier);
  EXPECT_EQ(seed_of(earlier), (bytes{1, 2}));
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_NE(freed[0], earlier);
  // All 40 bytes are zero, the length field included.
  EXPECT_EQ(contents_at_free[freed[0]], bytes(40, 0));
  EXPECT_FALSE(variable_left());  // deleted before the install was tried
}

TEST_F(random_seed_test, allocation_failure_without_earlier_table) {
  fake_uefi::install_rng();
  fake_uefi::inject_fault(service::allocate_pool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(install_random_seed_table(), EFI_OUT_OF_RESOURCES);
  // With no earlier table to keep, the retaining text must be missing.
  EXPECT_EQ(console(), no_memory_text);
}

}  // namespace
