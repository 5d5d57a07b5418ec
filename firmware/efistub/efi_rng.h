// The RNG protocol: random bytes from the platform, by a named algorithm or
// the firmware's default.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "efi.h"

constexpr efi_guid EFI_RNG_PROTOCOL_GUID =
    efi_make_guid(0x3152bca5, 0xeade, 0x433d, 0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44);
constexpr efi_guid EFI_RNG_ALGORITHM_RAW =
    efi_make_guid(0xe43176d7, 0xb6e8, 0x4827, 0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61);

struct efi_rng_protocol;
typedef efi_status(EFIAPI *efi_rng_get_info_fn)(efi_rng_protocol *self, efi_uintn *list_size,
                                                efi_guid *algorithms);
// A null algorithm asks for the firmware's default.
typedef efi_status(EFIAPI *efi_rng_get_rng_fn)(efi_rng_protocol *self, const efi_guid *algorithm,
                                               efi_uintn length, uint8_t *out);
struct efi_rng_protocol {
  efi_rng_get_info_fn GetInfo;
  efi_rng_get_rng_fn GetRNG;
};
static_assert(offsetof(efi_rng_protocol, GetRNG) == 4);
