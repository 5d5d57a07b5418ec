// The Secure Boot state for the block's secure_boot_state field.
#pragma once
#include <stdint.h>

#include "efi.h"

enum secure_boot_state : uint8_t {
  secure_boot_undetermined = 1,
  secure_boot_disabled = 2,
  secure_boot_enabled = 3,
};

constexpr efi_guid MOK_VARIABLE_GUID =
    efi_make_guid(0x605dab50, 0xe046, 0x4300, 0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23);

uint8_t secure_boot_mode();
