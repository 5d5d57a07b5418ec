// Loading the initial RAM disk: from a load-file-2 driver on the vendor
// media device path, else from the files that "initrd=" words name, joined
// into one buffer. The kernel body finds it through initrd_table.
#pragma once
#include <stdint.h>

#include "efi.h"
#include "efi_file.h"

// 5568E427-68FC-4F3D-AC74-CA555231CC68: names the media device path and the
// configuration table.
constexpr efi_guid VARNU_EFI_INITRD_MEDIA_GUID =
    efi_make_guid(0x5568e427, 0x68fc, 0x4f3d, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68);

struct initrd_table {
  uint32_t base;
  uint32_t size;
};
static_assert(sizeof(initrd_table) == 8);

// Success with *table set when a disk was loaded, success with *table
// untouched when there is none; any other status has been reported.
efi_status load_initrd(efi_loaded_image *image, uint32_t soft_limit, uint32_t hard_limit,
                       initrd_table **table);

// Located on first need and kept; null until that succeeds.
extern efi_device_path_from_text *devpath_from_text_proto;

// The files named after every occurrence of the option (UTF-16, its length
// in bytes), back to back in one buffer; EFI_NOT_READY when no byte was
// loaded.
efi_status load_files_from_option(efi_loaded_image *image, const efi_char16 *option, uint32_t option_bytes,
                                  uint32_t soft_limit, uint32_t hard_limit, uint32_t *load_address,
                                  uint32_t *load_size);
