// Fake PCI functions behind the PCI I/O protocol: configuration space,
// location, option ROM, and failures per operation.
#pragma once
#include <stdint.h>

#include <vector>

#include "efi_pci_io.h"

namespace fake_uefi {

struct fake_pci_function {
  efi_pci_io protocol{};  // first, so the interface pointer finds the rest
  uint8_t config[256] = {};
  efi_uintn segment = 0, bus = 0, device = 0, function = 0;
  // Configuration offsets whose reads or writes fail.
  std::vector<uint32_t> failing_reads, failing_writes;
  bool location_fails = false;
  efi_handle handle = nullptr;

  uint16_t config16(uint32_t offset) const { return uint16_t(config[offset] | config[offset + 1] << 8); }
  void set_config16(uint32_t offset, uint16_t value) {
    config[offset] = uint8_t(value);
    config[offset + 1] = uint8_t(value >> 8);
  }
};

// A function on a new handle, with vendor, device and class word set; a
// test sets the protocol's RomSize and RomImage itself.
fake_pci_function *add_pci_function(uint16_t vendor, uint16_t device_id, uint16_t class_word, efi_uintn bus,
                                    efi_uintn device = 0, efi_uintn function = 0);
void reset_pci();

}  // namespace fake_uefi
