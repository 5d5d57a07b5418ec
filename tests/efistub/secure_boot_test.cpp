// The Secure Boot state from "SecureBoot", "SetupMode" and the shim's
// "MokSBStateRT", each read as one byte.
#include "platform_state_fixture.h"
#include "stub_secure_boot.h"

namespace {

using bytes = std::vector<uint8_t>;

// One variable as a case wants it. With present false the variable is not created, which differs
// from one holding an empty or unsuitable value.
struct variable_setting {
  bool present;
  uint32_t attributes;
  bytes value;
};
const variable_setting absent = {false, 0, {}};
// Attributes 6 allow boot and runtime access; 7 adds the non-volatile bit, which decides whether
// the shim's variable is honoured.
variable_setting stored(bytes value, uint32_t attributes = 6) { return {true, attributes, value}; }

constexpr const char *enabled_text = "EFI stub: UEFI Secure Boot is enabled.\r\n";
constexpr const char *error_text = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

class secure_boot_test : public platform_state_test {
 protected:
  // An absent setting writes nothing and removes nothing, so it relies on SetUp having cleared the
  // variables first.
  void put(const char16_t *name, const efi_guid &vendor, const variable_setting &v) {
    if (v.present) fake_uefi::set_variable(name, vendor, v.attributes, v.value);
  }
};

// The rows follow the order of decisions: SecureBoot must be 1, SetupMode must not be 1, and then
// the shim's variable can still turn the state off. It does so only as a single byte 1 without the
// non-volatile bit: {1} with attributes 6 gives 2, with 7 it gives 3.
TEST_F(secure_boot_test, state_follows_the_variables) {
  struct state_case {
    const char *name;
    variable_setting secure_boot, setup_mode, mok_state;
    uint8_t state;
    const char *message;
    // Whether the shim's variable is read at all; once SecureBoot or SetupMode has settled the
    // result, it is not.
    bool mok_read;
  } cases[] = {
      {"no_secure_boot_variable", absent, stored({1}), stored({1}), 2, "", false},
      {"secure_boot_longer_than_a_byte", stored({1, 0}), absent, absent, 1, error_text, false},
      {"secure_boot_off", stored({0}), stored({0}), stored({1}), 2, "", false},
      {"setup_mode", stored({1}), stored({1}), absent, 2, "", false},
      {"shim_validation_off", stored({1}), stored({0}), stored({1}, 6), 2, "", true},
      {"shim_state_non_volatile", stored({1}), stored({0}), stored({1}, 7), 3, enabled_text, true},
      {"shim_state_not_1", stored({1}), stored({0}), stored({2}), 3, enabled_text, true},
      {"shim_state_longer_than_a_byte", stored({1}), stored({0}), stored({1, 0}), 3, enabled_text, true},
      {"no_setup_mode_no_shim", stored({1}), absent, absent, 3, enabled_text, true},
      {"setup_mode_unreadable", stored({1}), stored({1, 1}), absent, 3, enabled_text, true},
  };
  for (const state_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // SetUp comes first and the threshold is raised after it, so that the informational "enabled"
    // message reaches the console.
    stub_loglevel = 10;
    put(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, c.secure_boot);
    put(u"SetupMode", EFI_GLOBAL_VARIABLE_GUID, c.setup_mode);
    put(u"MokSBStateRT", MOK_VARIABLE_GUID, c.mok_state);
    EXPECT_EQ(secure_boot_mode(), c.state);
    EXPECT_EQ(console(), c.message);
    bool mok_read =
        std::find(variables_read.begin(), variables_read.end(), u"MokSBStateRT") != variables_read.end();
    EXPECT_EQ(mok_read, c.mok_read);
  }
}

TEST_F(secure_boot_test, shim_state_under_another_vendor_does_not_count) {
  fake_uefi::set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, 6, {1});
  fake_uefi::set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE_GUID, 6, {1});
  // A variable is identified by name and vendor together, so this one is not the shim's.
  EXPECT_EQ(secure_boot_mode(), secure_boot_enabled);
}

TEST_F(secure_boot_test, unreadable_secure_boot_is_undetermined) {
  fake_uefi::set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, 6, {1});
  // A missing variable means disabled, but any other failure to read it leaves the state
  // undetermined.
  fake_uefi::inject_fault(fake_uefi::service::get_variable, EFI_DEVICE_ERROR);
  EXPECT_EQ(secure_boot_mode(), secure_boot_undetermined);
  EXPECT_EQ(console(), error_text);
}

TEST_F(secure_boot_test, enabled_message_is_information) {
  fake_uefi::set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, 6, {1});
  EXPECT_EQ(secure_boot_mode(), secure_boot_enabled);
  EXPECT_EQ(console(), "");  // level 6 is below no default threshold
}

}  // namespace
