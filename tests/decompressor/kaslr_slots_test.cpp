// Slot collection in one usable region: what splits it, what ends it.
#include <cstring>

#include <gtest/gtest.h>

#include "kaslr_fixture.h"
#include "physical_map.h"

namespace {

constexpr uint64_t M = 1 << 20;
using runs = std::vector<std::pair<uint64_t, uint32_t>>;

class kaslr_slots_test : public kaslr_fixture {
 protected:
  // Setup records live in a mapped page at 40 MiB.
  static constexpr uint32_t record_page = 40 * M;

  void map_records() {
    records_ = std::make_unique<physical_map>(record_page, 0x1000);
    ASSERT_TRUE(records_->mapped());
  }
  static void put_record(uint32_t address, uint64_t next, uint32_t type, uint32_t payload_len) {
    setup_data record = {next, type, payload_len};
    physical_map::put(address, &record, sizeof(record));
  }
  static void put_indirect(uint32_t address, uint64_t next, uint32_t inner_type, uint64_t data,
                           uint64_t length) {
    put_record(address, next, setup_data_indirect_type, sizeof(setup_data_indirect));
    setup_data_indirect payload = {inner_type, 0, length, data};
    physical_map::put(address + sizeof(setup_data), &payload, sizeof(payload));
  }

  std::unique_ptr<physical_map> records_;
};

TEST_F(kaslr_slots_test, free_region_gives_every_aligned_fit) {
  collect_slot_ranges({16 * M, 48 * M}, 16 * M, 27 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 2}}));  // 48 MiB would end past 64 MiB
  EXPECT_EQ(slot_total, 2u);

  // Clipped below by the minimum, above by the limit; an unaligned start
  // is raised to the next 16 MiB.
  SetUp();
  load_address_limit = 256 * M;
  collect_slot_ranges({1 * M, 1024 * M}, 32 * M, 16 * M);
  collect_slot_ranges({300 * M, 100 * M}, 32 * M, 16 * M);
  collect_slot_ranges({17 * M, 40 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{32 * M, 14}, {32 * M, 1}}));
  EXPECT_EQ(slot_total, 15u);
}

TEST_F(kaslr_slots_test, avoided_items_split_the_region) {
  avoid_range[1] = {40 * M, 1 * M};  // an initial RAM disk
  collect_slot_ranges({16 * M, 48 * M}, 16 * M, 27 * M);
  EXPECT_EQ(slots(), runs{}) << "16 + 27 MiB reaches the RAM disk; 48 MiB + 27 passes the end";

  SetUp();
  avoid_range[5] = {64 * M, 16 * M};
  avoid_range[2] = {200 * M, 0};  // size 0 still splits at its start
  avoid_range[3] = {100 * M, 4096};
  collect_slot_ranges({16 * M, 496 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 3}, {80 * M, 1}, {112 * M, 5}, {208 * M, 19}}));
  EXPECT_EQ(slot_total, 28u);
}

TEST_F(kaslr_slots_test, range_that_wraps_past_the_top_ends_the_region) {
  // memmap=16E$256M: size all ones, so start + size wraps. Held at the top
  // of the address space it avoids everything from 256 MiB on.
  avoid_range[4] = {256 * M, ~0ull};
  collect_slot_ranges({16 * M, 496 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 15}}));

  SetUp();
  collect_slot_ranges({0xFFFFFFFFFF000000ull, 32 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), runs{}) << "a region that wraps is clipped at the limit, not read as low";
}

TEST_F(kaslr_slots_test, setup_records_and_indirect_targets_are_avoided) {
  map_records();
  // A plain record inside the region, an indirect one describing data at
  // 96 MiB and one whose inner type is itself indirect (no data).
  put_record(record_page, record_page + 0x100, setup_data_pci_rom, 0x40);
  put_indirect(record_page + 0x100, record_page + 0x200, setup_data_e820_ext, 96 * M, 8 * M);
  put_indirect(record_page + 0x200, 0, setup_data_indirect_type, 160 * M, 8 * M);
  block.hdr.setup_data_list = record_page;
  collect_slot_ranges({16 * M, 240 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 1}, {48 * M, 3}, {112 * M, 9}}));
}

TEST_F(kaslr_slots_test, indirect_record_needs_its_whole_payload) {
  // The bytes behind the payload hold a data description of 96 MiB + 8 MiB;
  // only a payload that holds all 24 bytes is read as one.
  struct row {
    uint32_t payload_len;
    runs expected;
  };
  const row rows[] = {
      {0, {{16 * M, 1}, {48 * M, 13}}},
      {8, {{16 * M, 1}, {48 * M, 13}}},
      {23, {{16 * M, 1}, {48 * M, 13}}},
      {24, {{16 * M, 1}, {48 * M, 3}, {112 * M, 9}}},
  };
  map_records();
  for (const row &r : rows) {
    SCOPED_TRACE(r.payload_len);
    SetUp();
    put_indirect(record_page, 0, setup_data_e820_ext, 96 * M, 8 * M);
    put_record(record_page, 0, setup_data_indirect_type, r.payload_len);
    block.hdr.setup_data_list = record_page;
    collect_slot_ranges({16 * M, 240 * M}, 16 * M, 16 * M);
    EXPECT_EQ(slots(), r.expected);
  }
}

TEST_F(kaslr_slots_test, record_length_near_4gib_covers_all_above_it) {
  map_records();
  // 16 + 0xFFFFFFF8 bytes reach past 4 GiB; added in 32 bits they are 8.
  put_record(record_page, 0, setup_data_pci_rom, 0xFFFFFFF8);
  block.hdr.setup_data_list = record_page;
  collect_slot_ranges({16 * M, 240 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 1}}));
}

TEST_F(kaslr_slots_test, looping_chain_is_walked_once_round) {
  map_records();
  // Records at 40 MiB and 40 MiB + 0x800 point at each other; a third,
  // pointing at itself, describes data at 100 MiB.
  put_record(record_page, record_page + 0x800, setup_data_pci_rom, 0x10);
  put_indirect(record_page + 0x800, record_page, setup_data_e820_ext, 100 * M, 1 * M);
  block.hdr.setup_data_list = record_page;
  collect_slot_ranges({16 * M, 240 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 1}, {48 * M, 3}, {112 * M, 9}}));

  SetUp();
  put_indirect(record_page, record_page, setup_data_e820_ext, 100 * M, 1 * M);
  block.hdr.setup_data_list = record_page;
  collect_slot_ranges({16 * M, 240 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 1}, {48 * M, 3}, {112 * M, 9}}));
}

TEST_F(kaslr_slots_test, chain_above_4gib_is_not_followed) {
  map_records();
  // Read through its low half, the next address would be 96 MiB, which is
  // not mapped here: following it would fault.
  put_record(record_page, 0x100000000ull + 96 * M, setup_data_pci_rom, 0x10);
  block.hdr.setup_data_list = record_page;
  collect_slot_ranges({16 * M, 240 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 1}, {48 * M, 13}}));

  SetUp();
  block.hdr.setup_data_list = 0x100000000ull + record_page;
  collect_slot_ranges({16 * M, 240 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slots(), (runs{{16 * M, 15}}));
}

TEST_F(kaslr_slots_test, table_stops_at_100_runs) {
  // One run, then regions split in two runs each: {16 MiB, 2} before the
  // avoided byte at 48 MiB, {64 MiB, 1} behind it. The 100th run is the
  // first half of the 50th split region; its second half is not added.
  collect_slot_ranges({16 * M, 16 * M}, 16 * M, 16 * M);
  avoid_range[4] = {48 * M, 1};
  for (int i = 0; i < 60; ++i) collect_slot_ranges({16 * M, 64 * M}, 16 * M, 16 * M);
  EXPECT_EQ(slot_range_count, 100u);
  EXPECT_EQ(slot_total, 1u + 49 * 3 + 2);
  EXPECT_EQ(slots().back(), std::make_pair(16 * M, 2u));
}

}  // namespace
