// Setup records from the firmware: PCI option ROMs and Apple's device
// properties, appended to the block's chain.
#include <cstring>
#include <vector>

#include "fake_pci.h"
#include "firmware_fixture.h"
#include "stub_setup_records.h"

namespace {

using fake_uefi::add_pci_function;
using fake_uefi::service;

// Runs gather_pci_option_roms and add_device_properties against fake firmware and inspects the
// setup_data chain they extend in a boot_params block. Each test first registers PCI functions or
// a properties protocol, then calls the gatherer, and checks the chain, the console text and the
// pool count. Records that are handed on stay allocated, so the pool count also tells whether
// everything else was freed. chain() follows the links until a zero one, so it would never return
// on a looping chain.
std::vector<setup_data *> chain(const boot_params &b) {
  std::vector<setup_data *> records;
  for (uint64_t at = b.hdr.setup_data_list; at; at = records.back()->next_record)
    records.push_back(reinterpret_cast<setup_data *>(uintptr_t(at)));
  return records;
}

class SetupRecords : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // A zero setup_data_list is an empty chain; without this, chain() would follow whatever the
    // memory held.
    memset(&block, 0, sizeof block);
  }
  boot_params block;
};

TEST_F(SetupRecords, OneRecordPerFunctionWithARom) {
  // 0x1000000 bytes is the largest image accepted, and the oversized function below claims one
  // byte more.
  static std::vector<uint8_t> big(0x1000000, 0xA5);
  static uint8_t small[3] = {1, 2, 3};
  // This function and the next two must leave no record: one has an image but size 0, one is a
  // byte too large, and one has a size but is given no image.
  auto *empty = add_pci_function(0x1111, 1, 0x0200, 0);
  empty->protocol.RomSize = 0;
  empty->protocol.RomImage = small;
  auto *oversized = add_pci_function(0x1111, 2, 0x0200, 0);
  oversized->protocol.RomSize = 0x1000001;
  oversized->protocol.RomImage = big.data();
  auto *no_image = add_pci_function(0x1111, 3, 0x0200, 0);
  no_image->protocol.RomSize = 3;
  auto *largest = add_pci_function(0x8086, 0x100E, 0x0200, 1, 2, 3);
  // Segment, bus, device and function get the different values 4, 1, 2 and 3, so a mix-up between
  // the fields would show.
  largest->segment = 4;
  largest->protocol.RomSize = 0x1000000;
  largest->protocol.RomImage = big.data();
  auto *tiny = add_pci_function(0x1234, 0x1111, 0x0300, 0, 2);
  tiny->protocol.RomSize = sizeof small;
  tiny->protocol.RomImage = small;

  gather_pci_option_roms(&block);
  std::vector<setup_data *> records = chain(block);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->record_type, 3u);
  // 0x1C (28) bytes of pci_rom_record precede the image: 0x1000000 + 0x1C.
  EXPECT_EQ(records[0]->payload_len, 0x100001Cu);
  auto *rom = reinterpret_cast<pci_rom_record *>(records[0]->payload);
  EXPECT_EQ(rom->vendor, 0x8086);
  EXPECT_EQ(rom->devid, 0x100E);
  EXPECT_EQ(rom->rom_size, 0x1000000u);
  EXPECT_EQ(rom->segment, 4u);
  EXPECT_EQ(rom->bus, 1u);
  EXPECT_EQ(rom->device, 2u);
  EXPECT_EQ(rom->function, 3u);
  // The last byte of the image shows that the copy reaches its end.
  EXPECT_EQ(rom->rom[0xFFFFFF], 0xA5);
  auto *second = reinterpret_cast<pci_rom_record *>(records[1]->payload);
  EXPECT_EQ(records[1]->payload_len, 28u + 3);
  EXPECT_EQ(std::vector<uint8_t>(second->rom, second->rom + 3), std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(records[1]->next_record, 0u);
  // Only the two records stay; the handle array is freed.
  EXPECT_EQ(fake_uefi::pool_outstanding(), 2u);
  EXPECT_EQ(fake_uefi::console_text(), "");
}

TEST_F(SetupRecords, FailingFunctionsAreSkipped) {
  static uint8_t image[4] = {9, 9, 9, 9};
  auto with_rom = [&](uint16_t id) {
    auto *f = add_pci_function(0x8086, id, 0x0200, 1);
    f->protocol.RomSize = sizeof image;
    f->protocol.RomImage = image;
    return f;
  };
  // failing_reads holds configuration space offsets: 0 is the vendor ID and 2 the device ID,
  // matching the two console messages below. A failing location, as for function 3, prints
  // nothing.
  with_rom(1)->failing_reads = {0};
  with_rom(2)->failing_reads = {2};
  with_rom(3)->location_fails = true;
  with_rom(4);
  // A record that is on the chain beforehand must stay first, with new ones linked behind it. It
  // is static, so it does not count as a pool allocation.
  static setup_data loaders{0, 42, 0};
  block.hdr.setup_data_list = uint32_t(uintptr_t(&loaders));
  gather_pci_option_roms(&block);
  std::vector<setup_data *> records = chain(block);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], &loaders);
  EXPECT_EQ(reinterpret_cast<pci_rom_record *>(records[1]->payload)->devid, 4);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: ERROR: Failed to read rom->vendor\r\n"
            "EFI stub: ERROR: Failed to read rom->devid\r\n");
  // Only the record of function 4 is left; what was allocated for the three failing functions has
  // been freed.
  EXPECT_EQ(fake_uefi::pool_outstanding(), 1u);
}

TEST_F(SetupRecords, RomAllocationFailureSkipsTheFunction) {
  static uint8_t image[4];
  for (uint16_t id : {1, 2}) {
    auto *f = add_pci_function(0x8086, id, 0x0200, 1);
    f->protocol.RomSize = sizeof image;
    f->protocol.RomImage = image;
  }
  // The first pool is the handle array, the second the first record.
  fake_uefi::inject_fault(service::allocate_pool, EFI_OUT_OF_RESOURCES, 1);
  gather_pci_option_roms(&block);
  std::vector<setup_data *> records = chain(block);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(reinterpret_cast<pci_rom_record *>(records[0]->payload)->devid, 2);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to allocate memory for 'rom'\r\n");
}

TEST_F(SetupRecords, LoopingLoaderChainGetsNothingAppended) {
  static setup_data a{0, 42, 0}, b{0, 43, 0};
  a.next_record = uint32_t(uintptr_t(&b));
  b.next_record = uint32_t(uintptr_t(&a));
  block.hdr.setup_data_list = uint32_t(uintptr_t(&a));
  static uint8_t image[4];
  auto *f = add_pci_function(0x8086, 1, 0x0200, 1);
  f->protocol.RomSize = sizeof image;
  f->protocol.RomImage = image;
  gather_pci_option_roms(&block);
  // The loop is checked through the link itself, as chain() cannot walk it. The unchanged link and
  // the empty pool show that the new record was not kept.
  EXPECT_EQ(b.next_record, uint32_t(uintptr_t(&a)));
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

// Apple's properties protocol: reports `size` bytes, the first calls with
// a buffer saying they are too small as often as asked.
struct fake_properties {
  device_properties_protocol protocol;
  uint32_t size;
  unsigned too_small;
  unsigned calls;
  uint32_t overstated;  // a failing fill that reports this much more
};
// get_all ignores its protocol argument and keeps its state here, so one set of properties exists
// at a time.
fake_properties properties;

efi_status EFIAPI get_all(void *, void *buffer, uint32_t *size) {
  properties.calls++;
  // This answer does not use up too_small, so a first call that only asks for the size leaves the
  // planned refusals for calls with a large enough buffer.
  if (!buffer || *size < properties.size) {
    *size = properties.size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (properties.too_small) {
    properties.too_small--;
    *size = properties.size += 4;  // grew meanwhile
    return EFI_BUFFER_TOO_SMALL;
  }
  memset(buffer, 0x77, properties.size);
  *size = properties.size + properties.overstated;
  return properties.overstated ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

void offer_properties(uint32_t version, uint32_t size, unsigned too_small) {
  // Everything is replaced, including calls and overstated, so a test that wants overstated must
  // set it after this call.
  properties = {{version, nullptr, nullptr, nullptr, get_all}, size, too_small, 0, 0};
  fake_uefi::install_protocol(fake_uefi::new_handle(), APPLE_PROPERTIES_PROTOCOL_GUID, &properties.protocol);
}

TEST_F(SetupRecords, DeviceProperties) {
  // The first call learns the size 8, the second brings 8 bytes and is told 12, and the third
  // fills 12. That gives three calls and a payload of 12, and the outgrown buffer has to be freed.
  offer_properties(0x10000, 8, 1);
  add_device_properties(&block);
  std::vector<setup_data *> records = chain(block);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->record_type, 5u);
  EXPECT_EQ(records[0]->payload_len, 12u);
  EXPECT_EQ(records[0]->payload[11], 0x77);
  EXPECT_EQ(properties.calls, 3u);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 1u);

  // Starting over empties the block and the fake firmware, so the next part does not see the
  // earlier protocol or record.
  SetUp();
  offer_properties(0x20000, 8, 0);
  add_device_properties(&block);
  EXPECT_TRUE(chain(block).empty());
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Unsupported properties proto version\r\n");

  SetUp();
  offer_properties(0x10000, 0, 0);
  add_device_properties(&block);
  EXPECT_TRUE(chain(block).empty());
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

// A size that keeps growing gives up after a few tries; one that wraps
// with the record header is never allocated.
TEST_F(SetupRecords, DevicePropertiesThatNeverFitOrWrapAreSkipped) {
  offer_properties(0x10000, 8, 1000000);
  add_device_properties(&block);
  EXPECT_TRUE(chain(block).empty());
  // The bound only separates giving up from obeying a million refusals; it does not fix the number
  // of tries.
  EXPECT_LT(properties.calls, 100u);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);

  SetUp();
  // This is 8 short of 2^32, so adding a record header of 8 bytes or more wraps a 32-bit sum to a
  // tiny size.
  offer_properties(0x10000, 0xFFFFFFF8, 0);
  add_device_properties(&block);
  EXPECT_TRUE(chain(block).empty());
  EXPECT_EQ(fake_uefi::calls(service::allocate_pool), 0u);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to allocate memory for 'properties'\r\n");
}

// A failing fill that reports more than its buffer held is not handed on.
TEST_F(SetupRecords, DevicePropertiesLongerThanTheirBufferAreDropped) {
  offer_properties(0x10000, 8, 0);
  // The fill now reports 8 + 64 = 72 bytes for a buffer of 8 and fails. A record of that length
  // would have its reader run past the allocation.
  properties.overstated = 64;
  add_device_properties(&block);
  EXPECT_TRUE(chain(block).empty());
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

}  // namespace
