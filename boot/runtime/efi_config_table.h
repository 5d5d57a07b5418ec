// Reading the firmware's configuration table through the EFI information
// that the loader or the firmware boot stub left in the block.
#pragma once
#include <stdint.h>

#include "boot_params.h"

enum efi_loader : int {
  efi_loader_64 = 0,    // "EL64", both high halves 0
  efi_loader_32 = 1,    // "EL32", both high halves 0
  efi_loader_none = 2,  // anything else
};

// A vendor GUID in the firmware's byte order.
struct efi_guid {
  uint8_t bytes[16];
};

int efi_loader_type(const boot_params *block);
// Low 32 bits of the system-table address.
uint32_t efi_systab_address(const boot_params *block);
// 0, or -22 when an out-pointer is null, there is no system table or no
// usable EFI.
int efi_config_tables(const boot_params *block, uint32_t *table_address, uint32_t *entry_count);
// The table address of the first entry with this GUID, or 0. A 64-bit entry
// above 4 GiB ends the search.
uint32_t efi_find_config_table(const boot_params *block, uint32_t table_address, uint32_t entry_count,
                               efi_guid guid);
