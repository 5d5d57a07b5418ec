// The RSDP lookup on firmware tables and BIOS areas laid out at their real
// physical addresses.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "acpi_rsdp.h"
#include "bios_data_area_fake.h"
#include "boot_params.h"
#include "console_fixture.h"
#include "efi_config_table.h"
#include "machine_fake.h"
#include "physical_map.h"

namespace {

constexpr uint32_t systab = 0x200000;
constexpr uint32_t config_table = 0x201000;

const uint8_t acpi_20[16] = {0x71, 0xE8, 0x68, 0x88, 0xF1, 0xE4, 0xD3, 0x11,
                             0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81};
const uint8_t acpi_10[16] = {0x30, 0x2D, 0x9D, 0xEB, 0x88, 0x2D, 0xD3, 0x11,
                             0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
const uint8_t other_guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// An RSDP whose 20- and 36-byte checksums hold or fail as asked.
void put_rsdp(uint32_t address, uint8_t revision, bool sum20_ok = true, bool sum36_ok = true) {
  uint8_t *p = physical_map::at(address);
  std::memset(p, 0, 36);
  std::memcpy(p, "RSD PTR ", 8);
  p[15] = revision;
  p[16] = 0x5A;  // some address bytes
  p[24] = 0x33;  // some length byte
  uint8_t sum = 0;
  for (int i = 0; i < 19; ++i) sum += p[i];
  p[8] = static_cast<uint8_t>(-sum + (sum20_ok ? 0 : 1));
  sum = 0;
  for (int i = 0; i < 36; ++i) sum += p[i];
  p[32] = static_cast<uint8_t>(-sum + (sum36_ok ? 0 : 1));
}

class acpi_rsdp_test : public console_fixture {
 protected:
  void SetUp() override {
    console_fixture::SetUp();
    // The EBDA and the BIOS area up to 1 MiB, with room for a last
    // candidate's 36 bytes.
    low_ = std::make_unique<physical_map>(0x90000, 0x71000);
    ASSERT_TRUE(low_->mapped());
    bios_data_area_fake::ebda_segment = 0;
    tables_ = std::make_unique<physical_map>(systab, 0x2000);
    ASSERT_TRUE(tables_->mapped());
  }

  static void set_ebda_segment(uint16_t segment) { bios_data_area_fake::ebda_segment = segment; }

  // A system table of the loader type's layout with the given entries.
  void put_efi(uint32_t signature, std::initializer_list<const uint8_t *> guids,
               uint64_t first_address = 0x300000) {
    bool wide = signature == efi_signature_64;
    block.efi_info_block.env_signature = signature;
    block.efi_info_block.systab_addr = systab;
    uint32_t count = static_cast<uint32_t>(guids.size());
    physical_map::put(systab + (wide ? 0x68 : 0x40), &count, 4);
    physical_map::put(systab + (wide ? 0x70 : 0x44), &config_table, 4);
    uint32_t entry = config_table;
    uint64_t address = first_address;
    for (const uint8_t *guid : guids) {
      physical_map::put(entry, guid, 16);
      physical_map::put(entry + 16, &address, wide ? 8 : 4);
      entry += wide ? 24 : 20;
      address = 0x300000 + (entry - config_table);
    }
  }

  std::unique_ptr<physical_map> low_, tables_;
};

TEST_F(acpi_rsdp_test, loader_address_is_kept_without_reading_memory) {
  // A firmware block without a system table would be fatal if looked at.
  block.acpi_rsdp_address = 0x12345678000ull;
  block.efi_info_block.env_signature = efi_signature_32;
  put_rsdp(0xE0000, 0);
  EXPECT_EQ(find_acpi_rsdp(), 0x12345678000ull);
}

TEST_F(acpi_rsdp_test, extended_bios_data_area_comes_before_the_bios_area) {
  put_rsdp(0xE0100, 0);
  set_ebda_segment(0x9FC0);
  put_rsdp(0x9FC00 + 0x3F0, 0);  // last candidate of the 1 KiB
  EXPECT_EQ(find_acpi_rsdp(), 0x9FFF0u);

  // A segment of 0x40 or below is not scanned; the BIOS area still is.
  set_ebda_segment(0x40);  // 0x400 is not mapped: a scan there would fault
  EXPECT_EQ(find_acpi_rsdp(), 0xE0100u);

  set_ebda_segment(0x9FC0);
  std::memset(physical_map::at(0x9FFF0), 0, 16);
  put_rsdp(0xA0000, 0);  // just past the 1 KiB
  EXPECT_EQ(find_acpi_rsdp(), 0xE0100u);
}

TEST_F(acpi_rsdp_test, candidates_need_boundary_signature_and_checksums) {
  put_rsdp(0xE0008, 0);               // off a 16-byte boundary
  put_rsdp(0xE0100, 0, false);        // 20-byte sum fails
  put_rsdp(0xE0200, 2, true, false);  // revision 2, 36-byte sum fails
  put_rsdp(0xE0300, 1, true, false);  // revision 1: the 36-byte sum is not asked
  EXPECT_EQ(find_acpi_rsdp(), 0xE0300u);

  std::memset(physical_map::at(0xE0300), 0, 16);
  put_rsdp(0xFFFF0, 2);  // the last candidate
  EXPECT_EQ(find_acpi_rsdp(), 0xFFFF0u);

  std::memset(physical_map::at(0xFFFF0), 0, 16);
  EXPECT_EQ(find_acpi_rsdp(), 0u);
}

TEST_F(acpi_rsdp_test, firmware_table_prefers_acpi_20_of_either_width) {
  for (uint32_t signature : {efi_signature_32, efi_signature_64}) {
    put_efi(signature, {other_guid, acpi_10, acpi_20});
    uint32_t entry_size = signature == efi_signature_64 ? 24 : 20;
    EXPECT_EQ(find_acpi_rsdp(), 0x300000u + 2 * entry_size);
    put_efi(signature, {other_guid, acpi_10});
    EXPECT_EQ(find_acpi_rsdp(), 0x300000u + entry_size);
    // Neither table: the BIOS areas are scanned after all.
    put_efi(signature, {other_guid});
    put_rsdp(0xF0000, 0);
    EXPECT_EQ(find_acpi_rsdp(), 0xF0000u);
    std::memset(physical_map::at(0xF0000), 0, 16);
  }
}

TEST_F(acpi_rsdp_test, entry_above_4gib_ends_the_64_bit_search) {
  put_efi(efi_signature_64, {other_guid, acpi_20}, 0x100000000ull);
  put_rsdp(0xE0000, 0);
  EXPECT_EQ(find_acpi_rsdp(), 0xE0000u);
}

TEST_F(acpi_rsdp_test, high_halves_mean_no_firmware) {
  put_rsdp(0xE0000, 0);
  block.efi_info_block.env_signature = efi_signature_32;
  block.efi_info_block.map_addr_high = 1;  // systab_addr 0 is then not fatal
  EXPECT_EQ(efi_loader_type(&block), efi_loader_none);
  EXPECT_EQ(find_acpi_rsdp(), 0xE0000u);
  block.efi_info_block.map_addr_high = 0;
  block.efi_info_block.systab_addr_high = 1;
  EXPECT_EQ(efi_loader_type(&block), efi_loader_none);
  block.efi_info_block.systab_addr_high = 0;
  block.efi_info_block.env_signature = efi_signature_64;
  EXPECT_EQ(efi_loader_type(&block), efi_loader_64);
  block.efi_info_block.env_signature = 0x34364C46;  // "FL64"
  EXPECT_EQ(efi_loader_type(&block), efi_loader_none);
}

TEST_F(acpi_rsdp_test, firmware_without_tables_is_fatal) {
  console_state.serial_port = 0x3F8;
  port_fake::set_input(0x3FD, 0x20);
  block.efi_info_block.env_signature = efi_signature_32;
  EXPECT_TRUE(machine_fake::runs_to_halt([] { find_acpi_rsdp(); }));
  EXPECT_NE(serial_text().find("EFI support advertised, but unable to locate system table."),
            std::string::npos);

  port_fake::reset();
  port_fake::set_input(0x3FD, 0x20);
  put_efi(efi_signature_32, {acpi_20});
  uint32_t no_table = 0;
  physical_map::put(systab + 0x44, &no_table, 4);
  EXPECT_TRUE(machine_fake::runs_to_halt([] { find_acpi_rsdp(); }));
  EXPECT_NE(serial_text().find("EFI config table not found."), std::string::npos);
}

TEST_F(acpi_rsdp_test, config_table_reader_refuses_bad_arguments) {
  uint32_t table, count;
  put_efi(efi_signature_32, {acpi_20});
  EXPECT_EQ(efi_config_tables(&block, nullptr, &count), -22);
  EXPECT_EQ(efi_config_tables(&block, &table, nullptr), -22);
  ASSERT_EQ(efi_config_tables(&block, &table, &count), 0);
  EXPECT_EQ(table, config_table);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(efi_find_config_table(&block, table, 0, efi_guid{{0x71, 0xE8}}), 0u);
  block.efi_info_block.env_signature = 0;
  EXPECT_EQ(efi_config_tables(&block, &table, &count), -22);
  block.efi_info_block.env_signature = efi_signature_32;
  block.efi_info_block.systab_addr = 0;
  EXPECT_EQ(efi_config_tables(&block, &table, &count), -22);
}

}  // namespace
