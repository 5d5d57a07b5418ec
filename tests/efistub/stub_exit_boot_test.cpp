// Leaving the boot services: the extension reserved from the probe map, the
// EFI information, the retry on a stale key, PCI DMA, and the conversion of
// the final map into the e820 table.
#include <cstring>
#include <vector>

#include "fake_pci.h"
#include "firmware_fixture.h"
#include "stub_exit_boot.h"
#include "stub_options.h"

namespace {

using fake_uefi::memory_region;
using fake_uefi::service;

constexpr uint64_t page = 4096;

// n descriptors that alternate in type, so none merge in the e820 table.
std::vector<memory_region> alternating_map(unsigned n) {
  std::vector<memory_region> map;
  // Each region is 0x10 pages, or 0x10000 bytes, and the starts are 0x10000 apart, so neighbours
  // touch and only the change of type keeps them separate. Even indexes are usable memory.
  for (unsigned i = 0; i < n; ++i)
    map.push_back(
        {i % 2 ? EfiReservedMemoryType : EfiConventionalMemory, 0x30000000ull + i * 0x10000ull, 0x10});
  // Room for the stub's own pool copies is not needed: pools come from the host.
  return map;
}

class ExitBoot : public FirmwareTest {
 protected:
  // Tests that loop over cases call this again for each one, so it must reset the globals and the
  // block as well as the firmware.
  void SetUp() override {
    FirmwareTest::SetUp();
    stub_boot_services_left = stub_exit_boot_services_called = false;
    opt_disable_pci_dma = 0;
    memset(&block, 0, sizeof block);
  }
  boot_params block;
};

TEST_F(ExitBoot, FillsTheEfiInformationFromTheInstalledCopy) {
  ASSERT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_SUCCESS);
  EXPECT_TRUE(stub_boot_services_left);
  EXPECT_EQ(fake_uefi::calls_after_exit(), 0u);
  const efi_info_block &efi = block.efi_info_block;
  EXPECT_EQ(memcmp(&efi.env_signature, "EL32", 4), 0);
  EXPECT_EQ(efi.systab_addr, uint32_t(uintptr_t(stub_systab)));
  EXPECT_EQ(efi.systab_addr_high, 0u);
  EXPECT_EQ(efi.map_addr_high, 0u);
  // The firmware's stride of 48 is larger than the 40-byte descriptor structure, so code that
  // walks the map must step by this value and not by sizeof.
  EXPECT_EQ(efi.map_desc_size, 48u);
  EXPECT_EQ(efi.map_desc_version, 1u);
  void *copy = fake_uefi::config_table(MEMMAP_COPY_TABLE_GUID);
  ASSERT_NE(copy, nullptr);
  // The descriptors start behind the copy's 20-byte header. The body is given the address of the
  // first descriptor, not that of the copy.
  EXPECT_EQ(efi.map_addr, uint32_t(uintptr_t(copy)) + 20);
  // The size covers only the descriptors in use, without any spare room in the copy's buffer.
  EXPECT_EQ(efi.map_bytes, fake_uefi::memory_map().size() * 48);
  EXPECT_EQ(block.alt_mem_kib, 0x8000u);
  // The default map: usable low memory, the legacy hole, usable RAM with
  // the boot-services data merged into it, runtime data, ACPI, NVS, MMIO.
  ASSERT_EQ(block.e820_count, 7);
  EXPECT_EQ(block.e820_table[0].range_type, 1u);
  EXPECT_EQ(block.e820_table[1].range_type, 2u);
  EXPECT_EQ(block.e820_table[2].range_start, 0x100000u);
  // The range runs from 1 MiB up to 0x20000000, or 512 MiB, in one piece, because boot-services
  // data counts as usable once the services are gone.
  EXPECT_EQ(block.e820_table[2].range_size, 0x20000000u - 0x100000u);
  EXPECT_EQ(block.e820_table[3].range_type, 2u);
  EXPECT_EQ(block.e820_table[4].range_type, 3u);
  EXPECT_EQ(block.e820_table[5].range_type, 4u);
  EXPECT_EQ(block.e820_table[6].range_start, 0xFEC00000u);
  EXPECT_EQ(block.hdr.setup_data_list, 0u);
}

TEST_F(ExitBoot, ReservesAnExtensionOnlyAbove96Descriptors) {
  // With 96 descriptors, 32 of the block's 128 table entries are still spare; one more makes the
  // stub reserve an extension.
  for (unsigned n : {96u, 97u}) {
    SetUp();
    fake_uefi::set_memory_map(alternating_map(n));
    ASSERT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_SUCCESS);
    // The installed copy stays; with 97 the unused extension stays too.
    EXPECT_EQ(fake_uefi::pool_outstanding(), n == 96 ? 1u : 2u) << n;
    // Both maps fit in the table, so the reserved extension is not linked into the block's list.
    EXPECT_EQ(block.e820_count, n);
    EXPECT_EQ(block.hdr.setup_data_list, 0u);
  }
}

TEST_F(ExitBoot, EntriesPast128GoIntoATypeOneRecord) {
  // One descriptor more than the table holds, so exactly one entry has to spill over.
  fake_uefi::set_memory_map(alternating_map(129));
  ASSERT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_SUCCESS);
  EXPECT_EQ(block.e820_count, 128);
  auto *ext = reinterpret_cast<setup_data *>(uintptr_t(block.hdr.setup_data_list));
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->record_type, 1u);
  // An e820 entry takes 20 bytes: two 64-bit values and a 32-bit type.
  EXPECT_EQ(ext->payload_len, 20u);
  EXPECT_EQ(ext->next_record, 0u);
  e820_entry last;
  memcpy(&last, ext->payload, sizeof last);
  // The spilled entry is index 128. That is even, so it is usable memory of type 1.
  EXPECT_EQ(last.range_start, 0x30000000ull + 128 * 0x10000ull);
  EXPECT_EQ(last.range_type, 1u);
}

TEST_F(ExitBoot, ExtensionIsLinkedBehindTheLoadersRecords) {
  // A record already in the list keeps its place at the head, and the extension is reached through
  // its next pointer.
  static setup_data first{0, 42, 0};
  block.hdr.setup_data_list = uint32_t(uintptr_t(&first));
  fake_uefi::set_memory_map(alternating_map(140));
  ASSERT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_SUCCESS);
  auto *ext = reinterpret_cast<setup_data *>(uintptr_t(first.next_record));
  ASSERT_NE(ext, nullptr);
  // 140 descriptors less the 128 in the table leave 12 entries, or 240 bytes.
  EXPECT_EQ(ext->payload_len, 12u * 20);
}

TEST_F(ExitBoot, StaleKeyIsRetriedOnceWithAFreshMap) {
  // Firmware answers a stale map key with EFI_INVALID_PARAMETER. The fault fires once, so the
  // second attempt goes through.
  fake_uefi::inject_fault(service::exit_boot_services, EFI_INVALID_PARAMETER);
  ASSERT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::calls(service::exit_boot_services), 2u);
  EXPECT_TRUE(fake_uefi::boot_services_exited());
  EXPECT_EQ(fake_uefi::calls_after_exit(), 0u);
  EXPECT_EQ(memcmp(&block.efi_info_block.env_signature, "EL32", 4), 0);
}

// The callback below captures nothing, so its flag has to live outside the test.
bool map_changed;

TEST_F(ExitBoot, RetryTakesTheChangedMap) {
  // Between the copy and the exit the firmware changes the map, so the
  // first key is stale: the block describes the fresh map, one descriptor
  // longer.
  std::vector<memory_region> map = fake_uefi::memory_map();
  map_changed = false;
  exit_boot_context context{&block, &block.efi_info_block};
  // Calls the inner function directly, so that the callback can change the map after the copy is
  // taken and before the exit is tried.
  efi_status status = stub_exit_boot_services(fake_uefi::image_handle(), &context,
                                              [](memmap_copy *copy, exit_boot_context *c) {
                                                // The callback runs again on the retry. Growing the
                                                // map a second time would make the fresh key stale
                                                // as well, and the exit would fail for good.
                                                if (!map_changed) {
                                                  std::vector<memory_region> grown = fake_uefi::memory_map();
                                                  grown.push_back({EfiReservedMemoryType, 0xFFF00000, 1});
                                                  fake_uefi::set_memory_map(grown);
                                                  map_changed = true;
                                                }
                                                return fill_efi_info_cb(copy, c);
                                              });
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::calls(service::exit_boot_services), 2u);
  memmap_copy *copy = static_cast<memmap_copy *>(fake_uefi::config_table(MEMMAP_COPY_TABLE_GUID));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memmap_count(copy), map.size() + 1);
  // The installed copy itself was refreshed: it holds the key of the map that was current at the
  // successful exit.
  EXPECT_EQ(copy->map_key, fake_uefi::map_key());
  EXPECT_EQ(block.efi_info_block.map_bytes, (map.size() + 1) * 48);
}

TEST_F(ExitBoot, FailuresBeforeTheExitAreReturned) {
  // The times column is how often the fault fires, and exits is how many ExitBootServices calls
  // are expected. A stale key earns one retry, and a failed map fetch none, since the exit is
  // never reached.
  struct {
    service which;
    efi_status injected;
    unsigned times;
    unsigned exits;
  } cases[] = {
      {service::exit_boot_services, EFI_DEVICE_ERROR, 1, 1},       // not retried
      {service::exit_boot_services, EFI_INVALID_PARAMETER, 2, 2},  // retry fails too
      {service::get_memory_map, EFI_DEVICE_ERROR, 1, 0},
  };
  for (auto &c : cases) {
    SetUp();
    fake_uefi::inject_fault(c.which, c.injected, 0, c.times);
    efi_status status = exit_boot(&block, fake_uefi::image_handle());
    if (c.which == service::exit_boot_services)
      EXPECT_EQ(status, c.injected);
    else
      EXPECT_TRUE(efi_failed(status));  // the copy's own status for a failed map
    // The flag must stay false, because the caller still needs the boot services to report the
    // failure.
    EXPECT_FALSE(stub_boot_services_left);
    EXPECT_FALSE(fake_uefi::boot_services_exited());
    EXPECT_EQ(fake_uefi::calls(service::exit_boot_services), c.exits);
  }
  // The extension's allocation fails: the probe is freed too.
  SetUp();
  // 100 descriptors are above the limit of 96, so an extension is requested. The skip count lets
  // the probe map's pool allocation succeed and fails the extension's.
  fake_uefi::set_memory_map(alternating_map(100));
  unsigned before = fake_uefi::pool_outstanding();
  fake_uefi::inject_fault(service::allocate_pool, EFI_OUT_OF_RESOURCES, 1);
  EXPECT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fake_uefi::pool_outstanding(), before);
}

TEST_F(ExitBoot, RetriedMapWithTooSmallDescriptorsIsRefused) {
  // A descriptor size the conversion could not step by must not get past
  // the exit. The first GetMemoryMap calls build the copy; the retry's comes last.
  fake_uefi::inject_fault(service::exit_boot_services, EFI_INVALID_PARAMETER);
  efi_status status =
      stub_exit_boot_services(fake_uefi::image_handle(), nullptr, [](memmap_copy *, exit_boot_context *) {
        // Runs after the copy is built, so only the retry's map reports the 16-byte size, which is
        // less than a descriptor needs.
        fake_uefi::set_descriptor_size(16);
        return EFI_SUCCESS;
      });
  // The injected fault is used up by the first attempt, so this status comes from the refusal of
  // the fresh map.
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
  EXPECT_FALSE(fake_uefi::boot_services_exited());
}

// A block whose EFI information points at descriptors built here.
struct map_fixture {
  std::vector<uint8_t> bytes;
  // Appends one descriptor at the 48-byte stride. The structure is shorter, and the rest of the
  // slot stays zero.
  void add(uint32_t type, uint64_t start, uint64_t pages) {
    efi_memory_descriptor d{};
    d.Type = type;
    d.PhysicalStart = start;
    d.NumberOfPages = pages;
    size_t at = bytes.size();
    bytes.resize(at + 48);
    memcpy(bytes.data() + at, &d, sizeof d);
  }
  // Stores the buffer's raw address and size, so it has to be called after the last change to
  // bytes: growing the vector may move it.
  void attach(boot_params &b) {
    b.efi_info_block.map_addr = uint32_t(uintptr_t(bytes.data()));
    b.efi_info_block.map_bytes = uint32_t(bytes.size());
    b.efi_info_block.map_desc_size = 48;
  }
};

TEST_F(ExitBoot, ConversionMergesNeighboursAcrossSkippedTypes) {
  // The first region ends at 0x100000 + 0x10 * 0x1000 = 0x110000, where the conventional region
  // begins, and both map to type 1, so they become one range of 0x20000. The region at 0x121000
  // touches its predecessor, but that is type 4, so it starts a new entry.
  map_fixture m;
  m.add(EfiBootServicesData, 0x100000, 0x10);
  m.add(99, 0x500000, 1);  // unknown: skipped, the merge goes on
  m.add(EfiConventionalMemory, 0x110000, 0x10);
  m.add(EfiACPIMemoryNVS, 0x120000, 1);
  m.add(EfiConventionalMemory, 0x121000, 1);
  m.add(EfiPersistentMemory, 0x200000, 1);
  m.add(EfiUnusableMemory, 0x300000, 1);
  m.add(EfiPalCode, 0x400000, 1);
  m.add(EfiConventionalMemory, 0x0, 1);  // not merged: it starts elsewhere
  m.attach(block);
  ASSERT_EQ(convert_memory_map(&block, nullptr, 0), EFI_SUCCESS);
  const std::vector<e820_entry> want = {{0x100000, 0x20000, 1}, {0x120000, 0x1000, 4}, {0x121000, 0x1000, 1},
                                        {0x200000, 0x1000, 7},  {0x300000, 0x1000, 5}, {0x400000, 0x1000, 2},
                                        {0x0, 0x1000, 1}};
  ASSERT_EQ(block.e820_count, want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(block.e820_table[i].range_start, want[i].range_start) << i;
    EXPECT_EQ(block.e820_table[i].range_size, want[i].range_size) << i;
    EXPECT_EQ(block.e820_table[i].range_type, want[i].range_type) << i;
  }
}

TEST_F(ExitBoot, TypeTable) {
  // The index is the EFI memory type, so conventional memory, 7, gives usable RAM, 1. A result of
  // 0 means there is no e820 type and the descriptor is skipped, which also holds for values
  // beyond the table.
  const uint32_t want[] = {2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7, 0};
  for (uint32_t type = 0; type < 16; ++type) EXPECT_EQ(efi_to_e820_type(type), want[type]) << type;
  EXPECT_EQ(efi_to_e820_type(0x70000000), 0u);
}

TEST_F(ExitBoot, ConversionOverflowKeepsTheFullTable) {
  map_fixture m;
  // Starts are two pages apart and each region is one page, so the gaps alone prevent merging. 130
  // descriptors are two more than the table holds.
  for (unsigned i = 0; i < 130; ++i) m.add(i % 2 ? 0 : 7, i * page * 2, 1);
  m.attach(block);
  EXPECT_EQ(convert_memory_map(&block, nullptr, 0), EFI_BUFFER_TOO_SMALL);
  // The error does not undo the work: the full table and its count remain in the block.
  EXPECT_EQ(block.e820_count, 128);
  // An extension with room for one entry where two remain is too small.
  static uint8_t small[16 + 20];
  // The 16-byte record header and one 20-byte entry fit, but two entries are left over. The record
  // must not be linked when it cannot hold them all.
  EXPECT_EQ(convert_memory_map(&block, reinterpret_cast<setup_data *>(small), sizeof small),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(block.hdr.setup_data_list, 0u);
  // Exactly 128 entries need no record.
  m.bytes.resize(128 * 48);
  // The shortened size has to be written to the block again; the earlier attach recorded 130
  // descriptors.
  m.attach(block);
  EXPECT_EQ(convert_memory_map(&block, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(block.e820_count, 128);
}

TEST_F(ExitBoot, DisablingPciDma) {
  using fake_uefi::add_pci_function;
  // The last argument is the bus number. The class values are 0x0200 for a network card, 0x0300
  // for VGA and 0x0604 for a PCI bridge.
  auto *root_nic = add_pci_function(0x8086, 1, 0x0200, 0);
  auto *nic = add_pci_function(0x8086, 2, 0x0200, 1);
  auto *vga = add_pci_function(0x1234, 3, 0x0300, 1);
  auto *root_bridge = add_pci_function(0x8086, 4, 0x0604, 0);
  auto *bridge = add_pci_function(0x8086, 5, 0x0604, 2);
  auto *stuck = add_pci_function(0x8086, 6, 0x0604, 3);
  auto *idle = add_pci_function(0x8086, 7, 0x0604, 0);
  // Offset 4 is the command register, and its bit 2 enables bus mastering: 0x0107 without 0x0004
  // is 0x0103.
  for (auto *b : {root_bridge, bridge, stuck}) b->set_config16(4, 0x0107);
  idle->set_config16(4, 0x0003);
  // Writes to the command register fail for this bridge, so its value stays and the error is
  // reported.
  stuck->failing_writes = {4};
  disable_pci_dma();
  // Drivers are disconnected only behind the root bus, and VGA is left out. Bus mastering is a
  // separate matter, since the bridge on the root bus loses it too.
  const std::vector<efi_handle> expected = {nic->handle, bridge->handle, stuck->handle};
  EXPECT_EQ(fake_uefi::disconnected(), expected);
  EXPECT_EQ(root_bridge->config16(4), 0x0103);
  EXPECT_EQ(bridge->config16(4), 0x0103);
  EXPECT_EQ(stuck->config16(4), 0x0107);
  EXPECT_EQ(idle->config16(4), 0x0003);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
  (void)root_nic;
  (void)vga;
}

TEST_F(ExitBoot, DisablingPciDmaWithoutHandles) {
  disable_pci_dma();
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to locate PCI I/O handles\r\n");
}

TEST_F(ExitBoot, PciDmaIsStoppedOnlyWhenAsked) {
  auto *nic = fake_uefi::add_pci_function(0x8086, 2, 0x0200, 1);
  ASSERT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_SUCCESS);
  EXPECT_TRUE(fake_uefi::disconnected().empty());
  SetUp();
  // SetUp has reset the fake firmware, so the function is added again and the earlier pointer is
  // replaced.
  nic = fake_uefi::add_pci_function(0x8086, 2, 0x0200, 1);
  opt_disable_pci_dma = 1;
  ASSERT_EQ(exit_boot(&block, fake_uefi::image_handle()), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::disconnected(), std::vector<efi_handle>{nic->handle});
}

}  // namespace
