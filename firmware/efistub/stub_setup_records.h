// Setup records that the stub hands to the kernel body: the chain they are
// linked into, PCI option ROMs and Apple device properties.
#pragma once
#include <stdint.h>

#include "boot_params.h"
#include "efi.h"

struct __attribute__((packed)) pci_rom_record {
  uint16_t vendor;
  uint16_t devid;
  uint64_t rom_size;
  uint32_t segment;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  uint8_t rom[];
};
static_assert(sizeof(pci_rom_record) == 28);

constexpr efi_guid APPLE_PROPERTIES_PROTOCOL_GUID =
    efi_make_guid(0x91bd12fe, 0xf6c3, 0x44fb, 0xa5, 0xb7, 0x51, 0x22, 0xab, 0x30, 0x3a, 0xe0);

// The interface begins with its version; its fifth slot is get-all.
typedef efi_status(EFIAPI *device_properties_get_all_fn)(void *self, void *buffer, uint32_t *size);
struct device_properties_protocol {
  uint32_t version;
  void *get;
  void *set;
  void *del;
  device_properties_get_all_fn get_all;
};

// The chain's last record, or null for an empty chain. A chain that loops
// or leaves 32-bit reach has no tail: *linkable is then false.
setup_data *setup_chain_tail(const boot_params *block, bool *linkable);
// Appends behind tail (null: as the chain's head).
void setup_chain_link(boot_params *block, setup_data *tail, setup_data *record);

void gather_pci_option_roms(boot_params *block);
void add_device_properties(boot_params *block);
