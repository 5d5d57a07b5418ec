// Copies of the firmware memory map, and pages below a limit.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "firmware_fixture.h"
#include "stub_memory.h"

namespace {

using fake_uefi::memory_region;
using fake_uefi::service;

class MemoryMapCopy : public FirmwareTest {
 protected:
  // The real service is saved before it is replaced, since record_pool forwards to it; saved
  // afterwards, it would be record_pool calling itself. The list is cleared here because some
  // tests call SetUp again for each case.
  void SetUp() override {
    FirmwareTest::SetUp();
    pool_sizes.clear();
    real_allocate_pool = stub_systab->BootServices->AllocatePool;
    stub_systab->BootServices->AllocatePool = record_pool;
  }

  static efi_status EFIAPI record_pool(uint32_t type, efi_uintn size, void **buffer) {
    pool_sizes.push_back({type, size});
    return real_allocate_pool(type, size, buffer);
  }

  // Adjacent regions without gaps, 0x10 pages or 0x10000 bytes each. The types alternate, so that
  // neighbours are never alike and a shifted or skipped descriptor shows.
  static std::vector<memory_region> regions(unsigned count) {
    std::vector<memory_region> map;
    for (unsigned i = 0; i < count; ++i)
      map.push_back(
          {i % 2 ? EfiBootServicesData : EfiConventionalMemory, 0x100000 + uint64_t{i} * 0x10000, 0x10});
    return map;
  }

  struct pool_request {
    uint32_t type;
    efi_uintn size;
  };
  // Static because the service table holds a plain function pointer, which brings no test object
  // along.
  static inline std::vector<pool_request> pool_sizes;
  static inline efi_allocate_pool_fn real_allocate_pool;
};

TEST_F(MemoryMapCopy, HoldsTheMapWithRoomForThirtyTwoMore) {
  fake_uefi::set_memory_map(regions(40));
  memmap_copy *copy = nullptr;
  ASSERT_EQ(get_memory_map(&copy, false), EFI_SUCCESS);
  ASSERT_EQ(pool_sizes.size(), 1u);
  EXPECT_EQ(pool_sizes[0].type, EfiLoaderData);
  // 40 + 32 descriptors of 48 bytes make 3456, the buffer size below, and the fields in front of
  // them add 20. The spare room matters because the allocation itself can add entries to the map.
  EXPECT_EQ(pool_sizes[0].size, 3476u);
  EXPECT_EQ(copy->buffer_size, 3456u);
  EXPECT_EQ(copy->map_size, 40u * 48);
  EXPECT_EQ(copy->descriptor_size, 48u);
  EXPECT_EQ(copy->descriptor_version, 1u);
  EXPECT_EQ(copy->map_key, fake_uefi::map_key());
  ASSERT_EQ(memmap_count(copy), 40u);
  // Index 39 is odd, hence the boot services type. Reading the last entry also shows that the walk
  // steps by the firmware's 48 bytes, not by the descriptor's own 40.
  efi_memory_descriptor last = memmap_descriptor(copy, 39);
  EXPECT_EQ(last.Type, EfiBootServicesData);
  EXPECT_EQ(last.PhysicalStart, 0x100000u + 39 * 0x10000);
  EXPECT_EQ(last.NumberOfPages, 0x10u);
  EXPECT_EQ(fake_uefi::config_table(MEMMAP_COPY_TABLE_GUID), nullptr);
  // A copy that is not installed belongs to the caller, who frees it as a single pool buffer.
  stub_systab->BootServices->FreePool(copy);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

TEST_F(MemoryMapCopy, InstalledCopyIsAcpiReclaimableAndListedBeforeItIsFilled) {
  memmap_copy *copy = nullptr;
  ASSERT_EQ(get_memory_map(&copy, true), EFI_SUCCESS);
  ASSERT_EQ(pool_sizes.size(), 1u);
  EXPECT_EQ(pool_sizes[0].type, EfiACPIReclaimMemory);
  EXPECT_EQ(fake_uefi::config_table(MEMMAP_COPY_TABLE_GUID), copy);
  // The key must still be current when the call returns, because ExitBootServices refuses a stale
  // one. Any step that changes the map therefore has to come before the final read.
  EXPECT_EQ(copy->map_key, fake_uefi::map_key());
}

// Nothing may stay allocated or installed after any failure.
struct copy_failure {
  const char *name;
  bool install;
  service which;
  // Calls of the service that succeed before the fault. The map is read twice, first for its size
  // and then for its contents, so 1 hits the second read.
  unsigned skip;
  efi_status expected;
};

class MemoryMapCopyFailure : public MemoryMapCopy, public ::testing::WithParamInterface<copy_failure> {};

TEST_P(MemoryMapCopyFailure, LeavesNothingBehind) {
  const copy_failure &c = GetParam();
  fake_uefi::inject_fault(c.which, EFI_DEVICE_ERROR, c.skip);
  memmap_copy *copy = nullptr;
  EXPECT_EQ(get_memory_map(&copy, c.install), c.expected);
  // The caller's pointer is stored only on success; a failed call must not leave it pointing at
  // freed memory.
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
  EXPECT_EQ(fake_uefi::config_table(MEMMAP_COPY_TABLE_GUID), nullptr);
}

// The rows follow the steps of the call: size, allocate, install, read. A failed read after the
// installation has the most to undo, as both the table entry and the pool buffer must go.
INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryMapCopyFailure,
    ::testing::Values(
        // The sizing call must report a buffer too small; anything else is a load error.
        copy_failure{"SizingCall", false, service::get_memory_map, 0, EFI_LOAD_ERROR},
        copy_failure{"Pool", true, service::allocate_pool, 0, EFI_DEVICE_ERROR},
        copy_failure{"Install", true, service::install_configuration_table, 0, EFI_DEVICE_ERROR},
        copy_failure{"ReadingInstalled", true, service::get_memory_map, 1, EFI_DEVICE_ERROR},
        copy_failure{"Reading", false, service::get_memory_map, 1, EFI_DEVICE_ERROR}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MemoryMapCopy, SizingCallThatSucceedsIsALoadError) {
  // An empty map fits even a buffer of size 0, so the sizing call succeeds instead of reporting
  // the needed size.
  fake_uefi::set_memory_map({});
  memmap_copy *copy = nullptr;
  EXPECT_EQ(get_memory_map(&copy, false), EFI_LOAD_ERROR);
  EXPECT_TRUE(pool_sizes.empty());
}

// A stride shorter than a descriptor would make every walk of the copy
// read overlapping records, and a stride of 0 would never advance.
TEST_F(MemoryMapCopy, RefusesADescriptorSizeBelowADescriptor) {
  // 39 is one byte below the 40 of a descriptor, the largest value that must be refused.
  for (uint32_t size : {0u, 8u, 39u}) {
    SetUp();
    fake_uefi::set_descriptor_size(size);
    memmap_copy *copy = nullptr;
    EXPECT_EQ(get_memory_map(&copy, true), EFI_LOAD_ERROR) << size;
    EXPECT_EQ(fake_uefi::pool_outstanding(), 0u) << size;
    EXPECT_EQ(fake_uefi::config_table(MEMMAP_COPY_TABLE_GUID), nullptr) << size;
  }
  SetUp();
  // Exactly 40 is accepted, so the check is for less than a descriptor, not for the usual 48.
  fake_uefi::set_descriptor_size(40);
  memmap_copy *copy = nullptr;
  EXPECT_EQ(get_memory_map(&copy, false), EFI_SUCCESS);
}

// 32 spare descriptors of a huge size would wrap the pool request to a
// small buffer that the copy then claims to be large.
TEST_F(MemoryMapCopy, RefusesSizesThatWrapTheAllocation) {
  fake_uefi::set_memory_map(regions(1));
  // 32 times 0x08000000 is 0x100000000, which is 0 in 32 bits. The overflow has to be noticed
  // before the pool is asked, hence no request at all.
  fake_uefi::set_descriptor_size(0x08000000);
  memmap_copy *copy = nullptr;
  EXPECT_EQ(get_memory_map(&copy, false), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(pool_sizes.empty());
}

class PagesBelow : public FirmwareTest {};

TEST_F(PagesBelow, AsksForWholePagesOfLoaderDataBelowTheLimit) {
  struct page_case {
    uint32_t size;
    uint32_t limit;
    uint64_t pages;
  };
  // Sizes round up to pages: 1 and 4096 bytes take one, 4097 takes two. The last limit lies inside
  // a page's range of addresses that a 3-page block may still use.
  for (page_case c : {page_case{1, 0xFFFFFFFF, 1}, page_case{4096, 0xFFFFFFFF, 1},
                      page_case{4097, 0x1FFFFFFF, 2}, page_case{0x3000, 0x2000FFFF, 3}}) {
    SetUp();
    uint32_t address = 0;
    ASSERT_EQ(alloc_pages_below(c.size, &address, c.limit), EFI_SUCCESS) << c.size;
    auto pages = fake_uefi::allocated_pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages.begin()->first, address);
    EXPECT_EQ(pages.begin()->second, c.pages) << c.size;
    // The limit is inclusive: it is the last byte of the block, not the byte after it, that may
    // equal the limit.
    EXPECT_LE(uint64_t{address} + c.pages * 4096 - 1, c.limit);
    EXPECT_EQ(address % 4096, 0u);
    auto map = fake_uefi::memory_map();
    bool typed = false;
    for (const memory_region &r : map) typed |= r.start == address && r.type == EfiLoaderData;
    EXPECT_TRUE(typed);

    // Takes the size in bytes and must round it as the allocation did; for 4097, freeing one page
    // would leave the second behind.
    stub_free_pages(c.size, address);
    EXPECT_TRUE(fake_uefi::allocated_pages().empty()) << c.size;
  }
}

TEST_F(PagesBelow, LimitIsLoweredToAPageEnd) {
  // The firmware is asked for the last byte of the page before a limit in
  // the middle of a page; a limit at a page end is kept as it is.
  static efi_physical_addr asked;
  efi_allocate_pages_fn real = stub_systab->BootServices->AllocatePages;
  // Only notes the address it was given and fails, so no pages are taken. A lambda without
  // captures is needed for a function pointer, which is why the variable it writes is static.
  stub_systab->BootServices->AllocatePages = [](uint32_t, uint32_t, efi_uintn,
                                                efi_physical_addr *where) -> efi_status {
    asked = *where;
    return EFI_OUT_OF_RESOURCES;
  };
  // 0x10000800 + 1 rounds down to 0x10000000, and the byte before that is 0x0FFFFFFF. For
  // 0xFFFFFFFF the sum is 4 GiB and needs more than 32 bits. 0xFFF is the lowest limit with a
  // whole page under it.
  for (auto [limit, highest] : {std::pair<uint32_t, uint64_t>{0x10000800, 0x0FFFFFFF},
                                {0x1FFFFFFF, 0x1FFFFFFF},
                                {0xFFFFFFFF, 0xFFFFFFFF},
                                {0xFFF, 0xFFF}}) {
    uint32_t address = 0;
    asked = 0;
    EXPECT_EQ(alloc_pages_below(4096, &address, limit), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(asked, highest) << limit;
  }
  stub_systab->BootServices->AllocatePages = real;
}

TEST_F(PagesBelow, FirmwareFailureIsReturnedAndNothingStored) {
  fake_uefi::inject_fault(service::allocate_pages, EFI_NOT_FOUND);
  // A recognisable value that must survive the failure: the address is written only after the
  // firmware has succeeded.
  uint32_t address = 0x1234;
  EXPECT_EQ(alloc_pages_below(4096, &address, 0xFFFFFFFF), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x1234u);
}

// Raising the limit to a page end must not wrap to 4 GiB, and rounding a
// size near 4 GiB up must not wrap to 0 pages.
TEST_F(PagesBelow, NoWrapAtEitherEnd) {
  uint32_t address = 0x1234;
  // 0xFFE + 1 rounds down to 0, so no whole page fits and the byte before would wrap to the top of
  // the address space. The call has to fail before it asks the firmware.
  EXPECT_EQ(alloc_pages_below(4096, &address, 0xFFE), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fake_uefi::calls(service::allocate_pages), 0u);
  EXPECT_EQ(address, 0x1234u);

  efi_allocate_pages_fn real = stub_systab->BootServices->AllocatePages;
  static efi_uintn asked;
  stub_systab->BootServices->AllocatePages = [](uint32_t, uint32_t, efi_uintn pages,
                                                efi_physical_addr *) -> efi_status {
    asked = pages;
    return EFI_OUT_OF_RESOURCES;
  };
  // Adding 4095 to 0xFFFFFFFF in 32 bits would give 0xFFE and so 0 pages. The right count is 4 GiB
  // / 4096 = 0x100000.
  EXPECT_EQ(alloc_pages_below(0xFFFFFFFF, &address, 0xFFFFFFFF), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(asked, 0x100000u);
  stub_systab->BootServices->AllocatePages = real;
}

TEST_F(PagesBelow, FreeingNothingCallsNoService) {
  // A size of 0 means no pages, so the address is ignored and the firmware never sees a request
  // for 0 pages.
  stub_free_pages(0, 0x100000);
  EXPECT_EQ(fake_uefi::calls(service::free_pages), 0u);
}

}  // namespace
