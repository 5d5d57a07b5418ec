// The kernel area's placement: aligned slots over the whole memory map,
// picked by a random value, mirrored memory first.
#include <gtest/gtest.h>

#include <vector>

#include "firmware_fixture.h"
#include "stub_memory.h"

namespace {

using fake_uefi::memory_region;
using fake_uefi::service;

constexpr uint64_t mib = 1 << 20;
constexpr uint32_t kernel_area = 0x1A60000;

memory_region conventional(uint64_t from, uint64_t to, uint64_t attribute = EFI_MEMORY_WB) {
  return {EfiConventionalMemory, from, (to - from) / 4096, attribute};
}

class RandomAlloc : public FirmwareTest {
 protected:
  // The main sequence's arguments for the kernel area.
  efi_status place(uint32_t random, uint32_t *address) {
    return random_alloc(kernel_area, 0x1000000, address, random, EfiLoaderCode, 0x1000000, 0x1FFFFFFF);
  }
  uint64_t placed(uint32_t random) {
    uint32_t address = 0;
    efi_status status = place(random, &address);
    EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
    if (status != EFI_SUCCESS) return ~0ull;
    auto pages = fake_uefi::allocated_pages();
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[address], kernel_area / 4096u);
    return address;
  }
};

struct pick_case {
  uint32_t random;
  uint64_t address;
};

class RandomAllocPick : public RandomAlloc, public ::testing::WithParamInterface<pick_case> {};

// One region from 16 MiB to 512 MiB offers the 30 slots 16 MiB ... 480 MiB.
TEST_P(RandomAllocPick, ScalesTheValueOverAllSlots) {
  fake_uefi::set_memory_map({conventional(16 * mib, 512 * mib)});
  EXPECT_EQ(placed(GetParam().random), GetParam().address);
  bool code = false;
  for (const memory_region &r : fake_uefi::memory_map())
    code |= r.type == EfiLoaderCode && r.start == GetParam().address && r.pages == kernel_area / 4096;
  EXPECT_TRUE(code);
}

INSTANTIATE_TEST_SUITE_P(Values, RandomAllocPick,
                         ::testing::Values(pick_case{0, 16 * mib}, pick_case{0xFFFFFFFF, 480 * mib},
                                           pick_case{0x80000000, 256 * mib},
                                           pick_case{0x08888889, 32 * mib}));

TEST_F(RandomAlloc, CountsOnlyWholeAlignedSlotsInsideTheLimits) {
  struct region_case {
    std::vector<memory_region> map;
    uint32_t random;
    uint64_t address;  // ~0: none fits
  };
  const region_case cases[] = {
      {{conventional(0, 64 * mib)}, 0, 16 * mib},
      {{conventional(0, 64 * mib)}, 0xFFFFFFFF, 32 * mib},
      {{conventional(0, 40 * mib)}, 0, ~0ull},
      // The part above 512 MiB cannot hold the area.
      {{conventional(496 * mib, 640 * mib)}, 0, ~0ull},
      {{conventional(470 * mib, 640 * mib)}, 0xFFFFFFFF, 480 * mib},
      // Only conventional memory that cannot be unplugged counts.
      {{{EfiBootServicesData, 16 * mib, 0x10000}}, 0, ~0ull},
      {{conventional(16 * mib, 512 * mib, EFI_MEMORY_WB | EFI_MEMORY_HOT_PLUGGABLE)}, 0, ~0ull},
      // Slots are counted in map order, not address order.
      {{conventional(256 * mib, 320 * mib), conventional(16 * mib, 64 * mib)}, 0, 256 * mib},
      {{conventional(256 * mib, 320 * mib), conventional(16 * mib, 64 * mib)}, 0xFFFFFFFF, 32 * mib},
  };
  for (const region_case &c : cases) {
    SetUp();
    fake_uefi::set_memory_map(c.map);
    EXPECT_EQ(placed(c.random), c.address) << c.map[0].start << " " << c.random;
  }
}

TEST_F(RandomAlloc, MirroredMemoryWinsWhenItOffersASlot) {
  const uint64_t mirrored = EFI_MEMORY_WB | EFI_MEMORY_MORE_RELIABLE;
  for (uint32_t random : {0u, 0x55555555u, 0xFFFFFFFFu}) {
    SetUp();
    fake_uefi::set_memory_map({conventional(16 * mib, 256 * mib),
                               conventional(256 * mib, 320 * mib, mirrored),
                               conventional(320 * mib, 512 * mib)});
    uint64_t address = placed(random);
    EXPECT_GE(address, 256 * mib) << random;
    EXPECT_LE(address, 288 * mib) << random;
  }
  // Mirrored memory too small or outside the limits: everything counts.
  SetUp();
  fake_uefi::set_memory_map({conventional(100 * mib, 116 * mib, mirrored),
                             conventional(600 * mib, 640 * mib, mirrored), conventional(16 * mib, 64 * mib)});
  EXPECT_EQ(placed(0), 16 * mib);
}

TEST_F(RandomAlloc, SmallAlignmentsAreAPageAndALowOfZeroIsTheAlignment) {
  struct align_case {
    uint32_t alignment;
    uint32_t low;
    uint64_t address;
  };
  // The region starts 0x200 into a page, so a 512-byte slot would show.
  for (align_case c : {align_case{0, 0x10000000, 0x10001000}, align_case{512, 0x10000000, 0x10001000},
                       align_case{0x1000000, 0, 0x11000000}, align_case{0x1000000, 0x10000200, 0x11000000}}) {
    SetUp();
    fake_uefi::set_memory_map({{EfiConventionalMemory, 0x10000200, 0x3000}});
    // The fake only allocates page-aligned ranges inside its regions: check
    // what is asked for.
    static efi_physical_addr asked;
    stub_systab->BootServices->AllocatePages = [](uint32_t type, uint32_t, efi_uintn,
                                                  efi_physical_addr *where) -> efi_status {
      asked = type == AllocateAddress ? *where : ~0ull;
      return EFI_SUCCESS;
    };
    uint32_t address = 0;
    ASSERT_EQ(random_alloc(0x1000, c.alignment, &address, 0, EfiLoaderCode, c.low, 0x1FFFFFFF), EFI_SUCCESS);
    EXPECT_EQ(asked, c.address) << c.alignment << " " << c.low;
    EXPECT_EQ(address, c.address);
  }
  // A low address of 0 with a region from 0: the slot at 0 is not offered.
  SetUp();
  fake_uefi::set_memory_map({conventional(0, 64 * mib)});
  uint32_t address = 0;
  ASSERT_EQ(random_alloc(kernel_area, 0x1000000, &address, 0, EfiLoaderCode, 0, 0x1FFFFFFF), EFI_SUCCESS);
  EXPECT_EQ(address, 16 * mib);
}

TEST_F(RandomAlloc, FailuresAreReturnedWithoutTryingAnotherSlot) {
  fake_uefi::set_memory_map({conventional(16 * mib, 512 * mib)});
  fake_uefi::inject_fault(service::allocate_pages, EFI_NOT_FOUND);
  uint32_t address = 0x1234;
  EXPECT_EQ(place(0, &address), EFI_NOT_FOUND);
  EXPECT_EQ(fake_uefi::calls(service::allocate_pages), 1u);
  EXPECT_EQ(address, 0x1234u);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);

  SetUp();
  fake_uefi::inject_fault(service::get_memory_map, EFI_DEVICE_ERROR, 1);
  EXPECT_EQ(place(0, &address), EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_uefi::calls(service::allocate_pages), 0u);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

// Descriptors that describe no real memory must offer no slot: a region of
// no pages at 0 would otherwise end at the top of the address space, and a
// region at the top would have its first slot wrap round to 0.
TEST_F(RandomAlloc, MalformedDescriptorsOfferNoSlot) {
  const memory_region malformed[] = {
      {EfiConventionalMemory, 0, 0},
      {EfiConventionalMemory, 0xFFFFFFFFFFFFF000ull, 1},
      {EfiConventionalMemory, 0xFFFFFFFF00000000ull, 0x200000},
  };
  for (const memory_region &bad : malformed) {
    SetUp();
    fake_uefi::set_memory_map({bad, conventional(64 * mib, 128 * mib)});
    EXPECT_EQ(placed(0), 64 * mib) << bad.start;
  }
}

}  // namespace
