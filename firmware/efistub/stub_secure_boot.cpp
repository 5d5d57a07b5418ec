// Secure Boot is on when the firmware enforces it ("SecureBoot" set, not in
// setup mode) and the shim has not turned validation off at run time.
#include "stub_secure_boot.h"

#include "stub_console.h"

namespace {

const char16_t secure_boot_text[] = u"SecureBoot";
const char16_t setup_mode_text[] = u"SetupMode";
const char16_t mok_state_text[] = u"MokSBStateRT";

const efi_char16 *name(const char16_t *text) { return reinterpret_cast<const efi_char16 *>(text); }

// A one-byte read: a longer variable fails with EFI_BUFFER_TOO_SMALL.
efi_status read_byte(const char16_t *text, const efi_guid &vendor, uint32_t *attributes, uint8_t *value) {
  efi_uintn size = 1;
  return stub_runtime_services()->GetVariable(name(text), &vendor, attributes, &size, value);
}

}  // namespace

uint8_t secure_boot_mode() {
  uint8_t secure_boot = 0;
  efi_status status = read_byte(secure_boot_text, EFI_GLOBAL_VARIABLE_GUID, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return secure_boot_disabled;
  if (status != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Could not determine UEFI Secure Boot status.\n");
    return secure_boot_undetermined;
  }

  uint8_t setup_mode = 0;
  if (read_byte(setup_mode_text, EFI_GLOBAL_VARIABLE_GUID, nullptr, &setup_mode) != EFI_SUCCESS)
    setup_mode = 0;
  if (secure_boot == 0 || setup_mode == 1) return secure_boot_disabled;

  // Only a volatile value counts: one stored non-volatile could have been
  // planted from the operating system.
  uint32_t attributes = 0;
  uint8_t mok_state = 0;
  if (read_byte(mok_state_text, MOK_VARIABLE_GUID, &attributes, &mok_state) == EFI_SUCCESS &&
      !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
    return secure_boot_disabled;

  stub_printk("\0016UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
