// Loaded code made executable: the memory attribute protocol, else the DXE
// memory-space map, else nothing.
#include <gtest/gtest.h>

#include "efi_dxe.h"
#include "efi_memory_attribute.h"
#include "fake_memory_protection.h"
#include "firmware_fixture.h"
#include "stub_memory.h"

namespace {

using fake_uefi::gcd_space;

// make_range_executable chooses its method from two global pointers, stub_mem_attr_proto and
// stub_dxe_services. The fixture starts with both null, and a test turns a method on by pointing
// one of them at a fake.
class RangeExecutable : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    stub_mem_attr_proto = nullptr;
    stub_dxe_services = nullptr;
  }
  // The pointers lead into fakes, so they are cleared again to keep later tests in the same
  // program from using them.
  void TearDown() override {
    stub_mem_attr_proto = nullptr;
    stub_dxe_services = nullptr;
  }
  // Returns the fake by reference, so that a test can set its answers and read the recorded
  // changes.
  fake_uefi::memory_attribute_fake &with_attribute_protocol() {
    auto &fake = fake_uefi::install_memory_attribute();
    stub_mem_attr_proto = &fake.protocol;
    return fake;
  }
  fake_uefi::dxe_fake &with_dxe() {
    auto &fake = fake_uefi::install_dxe_services();
    stub_dxe_services = &fake.table;
    return fake;
  }
};

TEST_F(RangeExecutable, ProtocolMakesTheWholePagesReadOnlyThenExecutable) {
  auto &fake = with_attribute_protocol();
  with_dxe();  // the protocol is preferred
  // The range 0x1000800 to 0x1001800 touches two pages. Rounded outwards it becomes 0x1000000 to
  // 0x1002000, hence the length 0x2000 below.
  EXPECT_EQ(make_range_executable(0x1000800, 0x1000), EFI_SUCCESS);
  ASSERT_EQ(fake.changes.size(), 2u);
  // Read-only is set before execute protection is cleared, so the pages are at no point both
  // writable and executable.
  EXPECT_TRUE(fake.changes[0].set);
  EXPECT_EQ(fake.changes[0].base, 0x1000000u);
  EXPECT_EQ(fake.changes[0].length, 0x2000u);
  EXPECT_EQ(fake.changes[0].attributes, EFI_MEMORY_RO);
  EXPECT_FALSE(fake.changes[1].set);
  EXPECT_EQ(fake.changes[1].base, 0x1000000u);
  EXPECT_EQ(fake.changes[1].length, 0x2000u);
  EXPECT_EQ(fake.changes[1].attributes, EFI_MEMORY_XP);
  EXPECT_TRUE(fake_uefi::install_dxe_services().changes.empty());
  EXPECT_EQ(fake_uefi::console_text(), "");
}

TEST_F(RangeExecutable, ProtocolRefusalsWarnAndFail) {
  auto &fake = with_attribute_protocol();
  fake.set_status = EFI_UNSUPPORTED;
  EXPECT_EQ(make_range_executable(0x1000000, 0xF3F000), EFI_UNSUPPORTED);
  // The refused request is recorded too. A count of one shows that execute protection was not
  // touched after the first step failed.
  EXPECT_EQ(fake.changes.size(), 1u);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n");

  SetUp();
  auto &again = with_attribute_protocol();
  // Here setting read-only succeeds and the second step is refused; its status is returned as
  // well.
  again.clear_status = EFI_ACCESS_DENIED;
  EXPECT_EQ(make_range_executable(0x1000000, 0xF3F000), EFI_ACCESS_DENIED);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n");
}

TEST_F(RangeExecutable, DxeRewritesProtectedRamInsideThePageRange) {
  auto &fake = with_dxe();
  // Each entry gives base, length, type and attributes. The first begins below the range, to show
  // that a change is cut to the range.
  fake.spaces = {
      {0x0F00000, 0x200000, EfiGcdMemoryTypeSystemMemory, EFI_MEMORY_XP},
      {0x1100000, 0x100000, EfiGcdMemoryTypeSystemMemory, EFI_MEMORY_WB},  // unprotected
      {0x1200000, 0x100000, EfiGcdMemoryTypeMemoryMappedIo, EFI_MEMORY_RO},
      {0x1300000, 0x100000, EfiGcdMemoryTypeMoreReliable, EFI_MEMORY_RO},
  };
  // The range ends at 0x13FF800, which rounds up to 0x1400000.
  EXPECT_EQ(make_range_executable(0x1000800, 0x3FF000), EFI_SUCCESS);
  // The first lookup uses the unrounded start. Each later one uses the end of the previous
  // descriptor, for example 0xF00000 + 0x200000 = 0x1100000.
  EXPECT_EQ(fake.lookups, (std::vector<uint64_t>{0x1000800, 0x1100000, 0x1200000, 0x1300000}));
  // The second space carries no protection and the third is not RAM, so both are passed over
  // without ending the walk.
  ASSERT_EQ(fake.changes.size(), 2u);
  EXPECT_EQ(fake.changes[0].base, 0x1000000u);
  EXPECT_EQ(fake.changes[0].length, 0x100000u);
  // The new attributes replace the old ones, leaving write-back alone, without XP or RO.
  EXPECT_EQ(fake.changes[0].attributes, EFI_MEMORY_WB);
  EXPECT_EQ(fake.changes[1].base, 0x1300000u);
  EXPECT_EQ(fake.changes[1].length, 0x100000u);  // page range ends at 0x1400000
  EXPECT_EQ(fake.changes[1].attributes, EFI_MEMORY_WB);
}

TEST_F(RangeExecutable, DxeFailuresOnlyWarn) {
  auto &fake = with_dxe();
  fake.spaces = {{0x1000000, 0x100000, EfiGcdMemoryTypeSystemMemory, EFI_MEMORY_RO},
                 {0x1100000, 0x100000, EfiGcdMemoryTypeSystemMemory, EFI_MEMORY_RO}};
  fake.set_answers = {EFI_ACCESS_DENIED};
  // Unlike a refusal by the protocol, a refusal here gives a warning and still returns success.
  EXPECT_EQ(make_range_executable(0x1000000, 0x200000), EFI_SUCCESS);
  EXPECT_EQ(fake.changes.size(), 1u);  // the rest is not visited
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: WARNING: Unable to unprotect memory range [01000000,01100000]: "
            "8000000f\r\n");

  // An address without a descriptor ends the walk quietly.
  SetUp();
  auto &sparse = with_dxe();
  sparse.spaces = {{0x1000000, 0x100000, EfiGcdMemoryTypeSystemMemory, EFI_MEMORY_RO}};
  EXPECT_EQ(make_range_executable(0x1000000, 0x300000), EFI_SUCCESS);
  // The lookup at 0x1100000 finds nothing, so 0x1200000 is not asked for.
  EXPECT_EQ(sparse.lookups.size(), 2u);
  EXPECT_EQ(sparse.changes.size(), 1u);
  EXPECT_EQ(fake_uefi::console_text(), "");
}

// A descriptor of length 0 (or one that ends at or before the address it
// was asked for) would repeat the same lookup for ever.
TEST_F(RangeExecutable, DxeWalkStopsWhenADescriptorDoesNotAdvance) {
  // The first descriptor has no length. The second ends at 0x1080000, below the address 0x1100000
  // that is asked for.
  for (gcd_space stuck : {gcd_space{0x1000000, 0, EfiGcdMemoryTypeSystemMemory, EFI_MEMORY_RO},
                          gcd_space{0x1000000, 0x80000, EfiGcdMemoryTypeSystemMemory, EFI_MEMORY_RO}}) {
    SetUp();
    auto &fake = with_dxe();
    fake.spaces = {stuck};
    // Answer the same descriptor for any address.
    static gcd_space answer;
    answer = stuck;
    fake.table.GetMemorySpaceDescriptor = [](efi_physical_addr,
                                             efi_gcd_memory_space_descriptor *d) -> efi_status {
      *d = {};
      d->BaseAddress = answer.base;
      d->Length = answer.length;
      d->GcdMemoryType = answer.type;
      d->Attributes = answer.attributes;
      return EFI_SUCCESS;
    };
    EXPECT_EQ(make_range_executable(0x1100000, 0x100000), EFI_SUCCESS);
    // Both descriptors are marked read-only RAM, yet neither may lead to a change.
    EXPECT_TRUE(fake.changes.empty());
  }
}

TEST_F(RangeExecutable, NeitherInterfaceLeavesTheRangeAsItIs) {
  EXPECT_EQ(make_range_executable(0x1000000, 0xF3F000), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::console_text(), "");
}

}  // namespace
