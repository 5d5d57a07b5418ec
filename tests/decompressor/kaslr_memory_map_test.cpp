// The usable regions handed to slot collection: EFI map against E820 table.
#include <gtest/gtest.h>

#include "kaslr_fixture.h"
#include "physical_map.h"

namespace {

constexpr uint64_t M = 1 << 20;
using runs = std::vector<std::pair<uint64_t, uint32_t>>;
constexpr uint32_t efi_map = 0x200000;
constexpr uint32_t conventional = 7, loader_data = 2;
constexpr uint64_t mirrored = 0x10000;

class kaslr_memory_map_test : public kaslr_fixture {
 protected:
  void SetUp() override {
    kaslr_fixture::SetUp();
    map_.reset();
    map_ = std::make_unique<physical_map>(efi_map, 0x4000);
    ASSERT_TRUE(map_->mapped());
    descriptors_ = 0;
    desc_size_ = 48;  // firmware may use descriptors larger than the fields read
  }

  void add_descriptor(uint32_t type, uint64_t start, uint64_t bytes, uint64_t attribute = 0xF) {
    uint32_t at = efi_map + descriptors_++ * desc_size_;
    uint64_t pages = bytes / 4096;
    physical_map::put(at, &type, 4);
    physical_map::put(at + 8, &start, 8);
    physical_map::put(at + 24, &pages, 8);
    physical_map::put(at + 32, &attribute, 8);
  }

  void use_efi_map(uint32_t signature) {
    efi_info_block &efi = block.efi_info_block;
    efi.env_signature = signature;
    efi.map_addr = efi_map;
    efi.map_desc_size = desc_size_;
    efi.map_bytes = descriptors_ * desc_size_;
  }

  std::unique_ptr<physical_map> map_;
  uint32_t descriptors_, desc_size_;
};

TEST_F(kaslr_memory_map_test, e820_walk_uses_usable_entries_of_the_table_only) {
  add_e820(0, 640 * 1024);
  add_e820(16 * M, 32 * M, e820_reserved);
  add_e820(64 * M, 32 * M);
  add_e820(128 * M, 64 * M, e820_acpi_reclaimable);
  add_e820(256 * M, 16 * M);
  // A count beyond the table's 128 entries: the bytes after the table look
  // like a usable entry but are no part of it.
  e820_entry beyond = {384 * M, 64 * M, e820_usable};
  std::memcpy(block.reserved_cd0, &beyond, sizeof(beyond));
  block.e820_count = 200;
  collect_usable_memory(16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{64 * M, 2}, {256 * M, 1}}));
}

TEST_F(kaslr_memory_map_test, efi_map_of_either_width_replaces_e820) {
  for (uint32_t signature : {efi_signature_32, efi_signature_64}) {
    SetUp();
    add_e820(16 * M, 496 * M);
    add_descriptor(conventional, 32 * M, 32 * M);
    add_descriptor(loader_data, 64 * M, 64 * M);
    add_descriptor(conventional, 128 * M, 16 * M);
    use_efi_map(signature);
    block.efi_info_block.systab_addr_high = 1;  // not looked at here
    collect_usable_memory(16 * M, 16 * M);
    EXPECT_EQ(slots(), (runs{{32 * M, 2}, {128 * M, 1}})) << std::hex << signature;
  }
}

TEST_F(kaslr_memory_map_test, mirrored_memory_is_preferred_when_present) {
  add_descriptor(conventional, 16 * M, 256 * M);
  add_descriptor(loader_data, 300 * M, 4096, mirrored);  // any type marks the map
  add_descriptor(conventional, 320 * M, 32 * M, mirrored | 0xF);
  use_efi_map(efi_signature_64);
  collect_usable_memory(16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{320 * M, 2}}));
}

TEST_F(kaslr_memory_map_test, efi_map_without_descriptors_gives_nothing_and_no_e820) {
  add_e820(16 * M, 496 * M);
  add_descriptor(conventional, 32 * M, 32 * M);
  use_efi_map(efi_signature_32);
  block.efi_info_block.map_bytes = desc_size_ - 1;  // shorter than one descriptor
  collect_usable_memory(16 * M, 16 * M);
  EXPECT_EQ(slots(), runs{});

  // A descriptor size of 0 (or one too small for the fields read) is no
  // map: nothing divided by it, nothing read.
  for (uint32_t size : {0u, 8u, 39u}) {
    use_efi_map(efi_signature_32);
    block.efi_info_block.map_desc_size = size;
    block.efi_info_block.map_bytes = 4096;
    collect_usable_memory(16 * M, 16 * M);
    EXPECT_EQ(slots(), runs{}) << size;
  }
  EXPECT_EQ(console_text(), "");
}

TEST_F(kaslr_memory_map_test, efi_map_above_4gib_falls_back_to_e820) {
  add_e820(64 * M, 32 * M);
  add_descriptor(conventional, 32 * M, 32 * M);
  use_efi_map(efi_signature_32);
  block.efi_info_block.map_addr_high = 1;
  collect_usable_memory(16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{64 * M, 2}}));
  EXPECT_EQ(console_text(),
            "\n\nEFI memmap is above 4GB, can't be handled now on x86_32. EFI should be "
            "disabled.\n\n\n");
}

TEST_F(kaslr_memory_map_test, walk_stops_once_100_runs_exist) {
  // 128 usable entries of one slot each.
  for (int i = 0; i < 128; ++i) add_e820(16 * M, 16 * M);
  collect_usable_memory(16 * M, 16 * M);
  EXPECT_EQ(slot_range_count, 100u);
  EXPECT_EQ(slot_total, 100u);

  SetUp();
  for (int i = 0; i < 150; ++i) add_descriptor(conventional, 16 * M, 32 * M);
  use_efi_map(efi_signature_32);
  collect_usable_memory(16 * M, 16 * M);
  EXPECT_EQ(slot_range_count, 100u);
  EXPECT_EQ(slot_total, 200u);
}

}  // namespace
