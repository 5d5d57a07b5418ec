// The memory-wipe request: written as the byte 1 with attributes 7 only
// where the platform has the variable.
#include "platform_state_fixture.h"
#include "stub_mor.h"

namespace {

class memory_overwrite_test : public platform_state_test {
 protected:
  static constexpr const char16_t *name = u"MemoryOverwriteRequestControl";

  static uint32_t attributes() {
    uint32_t attributes = 0;
    // Larger than any value stored here, so the read is not refused as too small. The status is
    // not checked; attributes starts at 0, which cannot pass for the expected 7.
    uint8_t value[8];
    efi_uintn size = sizeof value;
    fake_uefi::system_table()->RuntimeServices->GetVariable(reinterpret_cast<const efi_char16 *>(name),
                                                            &MEMORY_ONLY_RESET_CONTROL_GUID, &attributes,
                                                            &size, value);
    return attributes;
  }
};

TEST_F(memory_overwrite_test, absent_request_is_not_created) {
  enable_memory_overwrite();
  EXPECT_FALSE(fake_uefi::has_variable(name, MEMORY_ONLY_RESET_CONTROL_GUID));
  // Counts attempts, so a write that the firmware turned down would fail the test too.
  EXPECT_EQ(fake_uefi::calls(fake_uefi::service::set_variable), 0u);
  EXPECT_EQ(console(), "");
}

TEST_F(memory_overwrite_test, existing_request_becomes_one_byte_1) {
  // Attributes, length and value all differ from the expected result, so a write that kept any of
  // them would show.
  fake_uefi::set_variable(name, MEMORY_ONLY_RESET_CONTROL_GUID, 3, {0, 0});
  enable_memory_overwrite();
  EXPECT_EQ(fake_uefi::variable(name, MEMORY_ONLY_RESET_CONTROL_GUID), std::vector<uint8_t>{1});
  EXPECT_EQ(attributes(), 7u);
  EXPECT_EQ(console(), "");
}

TEST_F(memory_overwrite_test, only_not_found_keeps_it_from_being_written) {
  // Another failure of the probe (here a device error) still writes it.
  fake_uefi::inject_fault(fake_uefi::service::get_variable, EFI_DEVICE_ERROR);
  // The variable does not exist here, yet it ends up written: only EFI_NOT_FOUND counts as proof
  // that the platform lacks it.
  enable_memory_overwrite();
  EXPECT_EQ(fake_uefi::variable(name, MEMORY_ONLY_RESET_CONTROL_GUID), std::vector<uint8_t>{1});
}

}  // namespace
