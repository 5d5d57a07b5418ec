// Leaving the firmware's boot services, and the block's memory-map table
// converted from the final firmware memory map.
#pragma once
#include <stdint.h>

#include "boot_params.h"
#include "efi.h"
#include "stub_memory.h"

struct exit_boot_context {
  boot_params *block;
  efi_info_block *efi;
};

typedef efi_status (*exit_boot_callback)(memmap_copy *map, exit_boot_context *context);

// Set once ExitBootServices has succeeded: from then on no firmware
// service may be called.
extern bool stub_boot_services_left;
// Set at the first ExitBootServices call, whatever it returns: the firmware
// may have shut part of itself down, so from then on only its memory
// services (and GetMemoryMap and ExitBootServices again) may be called.
extern bool stub_exit_boot_services_called;

// Fills efi_info_block, leaves the boot services and converts the map into
// e820_table (extra entries in a setup record of type 1). A failure with
// stub_boot_services_left set is the conversion's overflow: the table then
// holds what fitted.
efi_status exit_boot(boot_params *block, efi_handle image);
efi_status stub_exit_boot_services(efi_handle image, exit_boot_context *context, exit_boot_callback callback);
efi_status fill_efi_info_cb(memmap_copy *map, exit_boot_context *context);
// e820 type of a firmware memory type; 0 for a type to skip (above 14).
uint32_t efi_to_e820_type(uint32_t efi_type);
efi_status convert_memory_map(boot_params *block, setup_data *extension, uint32_t extension_size);
void disable_pci_dma();
