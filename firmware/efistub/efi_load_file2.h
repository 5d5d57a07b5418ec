// Load-file-2 protocol: a driver that hands out a file by device path.
#pragma once
#include "efi.h"

constexpr efi_guid EFI_LOAD_FILE2_PROTOCOL_GUID =
    efi_make_guid(0x4006c0c1, 0xfcb3, 0x403e, 0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d);

struct efi_load_file2;
typedef efi_status(EFIAPI *efi_load_file_fn)(efi_load_file2 *self, efi_device_path *file_path,
                                             bool boot_policy, efi_uintn *buffer_size, void *buffer);
struct efi_load_file2 {
  efi_load_file_fn LoadFile;
};
