// Asking the platform to wipe memory at the next reset.
#pragma once

#include "efi.h"

constexpr efi_guid MEMORY_ONLY_RESET_CONTROL_GUID =
    efi_make_guid(0xe20939be, 0x32d4, 0x41be, 0xa1, 0x50, 0x89, 0x7f, 0x85, 0xd4, 0x98, 0x29);

void enable_memory_overwrite();
