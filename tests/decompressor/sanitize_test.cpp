// The sanitize step of the boot-parameter block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boot_params.h"
#include "sanitize_params.h"

namespace {

// Checks that sanitize_boot_params leaves a block alone when its sentinel is zero and otherwise
// clears everything outside a fixed list of fields. Both tests fill the block with nonzero bytes,
// set the sentinel, take a snapshot, run the step and compare against the snapshot. kept_fields is
// this test's own statement of what survives, and is_kept turns it into an expectation per byte,
// so a change to the set of surviving fields has to be made here as well.
struct field {
  size_t offset, length;
};

// What a loader that did not clear the block may still hand over, by field.
const std::vector<field> kept_fields = {
    {offsetof(boot_params, screen_info), sizeof(screen_info)},
    {offsetof(boot_params, apm_info_block), sizeof(apm_info_block)},
    {offsetof(boot_params, tboot_address), 8},
    {offsetof(boot_params, ist_bios_info), sizeof(ist_bios_info)},
    {offsetof(boot_params, loader_fields_080), 64},
    {offsetof(boot_params, loader_field_13c), 4},
    {offsetof(boot_params, efi_info_block), sizeof(efi_info_block)},
    {offsetof(boot_params, alt_mem_kib), 4},
    {offsetof(boot_params, scratch_word), 4},
    {offsetof(boot_params, e820_count), 1},
    {offsetof(boot_params, edd_count), 1},
    {offsetof(boot_params, mbr_signature_count), 1},
    {offsetof(boot_params, secure_boot_state), 1},
    {offsetof(boot_params, hdr), sizeof(boot_header)},
    {offsetof(boot_params, mbr_signatures), 64},
    {offsetof(boot_params, e820_table), sizeof(boot_params::e820_table)},
    {offsetof(boot_params, edd_records), sizeof(boot_params::edd_records)},
};

// Ranges are half-open: a field at offset 8 with length 4 covers bytes 8 to 11.
bool is_kept(size_t offset) {
  for (const field &f : kept_fields)
    if (offset >= f.offset && offset < f.offset + f.length) return true;
  return false;
}

void fill_with_garbage(boot_params &block) {
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&block);
  // Setting the low bit keeps bytes nonzero even where the product wraps: at offset 73 the sum is
  // 512, which truncates to 0 and is stored as 1. A cleared byte therefore cannot be mistaken for
  // a kept one.
  for (size_t i = 0; i < sizeof(block); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1) | 0x01;  // never zero
}

TEST(sanitize, a_cleared_block_is_left_exactly_as_it_came) {
  static boot_params block, before;
  fill_with_garbage(block);
  block.block_sentinel = 0;
  before = block;
  sanitize_boot_params(&block);
  EXPECT_EQ(std::memcmp(&block, &before, sizeof(block)), 0);
  // These three fields are not in kept_fields, so they would be zero had the step run.
  EXPECT_NE(block.acpi_rsdp_address, 0u);
  EXPECT_NE(block.edid_block[0], 0);
  EXPECT_NE(block.initrd_address_high, 0u);
}

TEST(sanitize, an_uncleared_block_keeps_only_the_known_fields) {
  static boot_params block, before;
  fill_with_garbage(block);
  block.block_sentinel = 0xFF;
  // Settled before the step runs: both header flags must survive it.
  block.hdr.load_flags &= ~0x02;
  block.hdr.extended_load_flags |= 0x80;
  // The snapshot has to follow the sentinel and flag changes, since kept bytes are compared with
  // it.
  before = block;
  sanitize_boot_params(&block);

  const uint8_t *now = reinterpret_cast<const uint8_t *>(&block);
  const uint8_t *was = reinterpret_cast<const uint8_t *>(&before);
  // Walks all bytes, padding and unnamed gaps included, and stops at the first wrong offset.
  for (size_t i = 0; i < sizeof(block); ++i)
    ASSERT_EQ(now[i], is_kept(i) ? was[i] : 0) << "offset 0x" << std::hex << i;
  EXPECT_EQ(block.block_sentinel, 0);
  EXPECT_EQ(block.acpi_rsdp_address, 0u);
  EXPECT_EQ(block.kbd_shift_flags, 0);
  EXPECT_EQ(block.hdr.load_flags & 0x02, 0);
  EXPECT_EQ(block.hdr.extended_load_flags & 0x80, 0x80);

  // The sentinel went with the rest, so a second run changes nothing.
  before = block;
  sanitize_boot_params(&block);
  EXPECT_EQ(std::memcmp(&block, &before, sizeof(block)), 0);
}

}  // namespace
