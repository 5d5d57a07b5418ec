// Random bytes from the firmware's RNG protocol, and the seed table that
// passes firmware entropy to the kernel body.
#pragma once
#include <stdint.h>

#include "efi.h"

constexpr efi_guid RANDOM_SEED_TABLE_GUID =
    efi_make_guid(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b);

// Configuration table for the kernel body; also the vendor of the variable
// "RandomSeed".
struct __attribute__((packed)) random_seed_table {
  uint32_t seed_length;
  uint8_t seed[];
};
static_assert(sizeof(random_seed_table) == 4);

// The status of LocateProtocol when there is no RNG protocol, else that of
// GetRNG with the firmware's default algorithm.
efi_status rng_get_bytes(uint32_t length, uint8_t *out);
// 0 when a table with at least one seed byte was installed.
efi_status install_random_seed_table();
