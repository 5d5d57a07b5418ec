// The fake firmware's page protections: the memory attribute protocol and
// a DXE services table over a scripted memory-space map. One instance of
// each, renewed by its install_*.
#pragma once
#include <stdint.h>

#include <vector>

#include "efi_dxe.h"
#include "efi_memory_attribute.h"
#include "fake_uefi.h"

namespace fake_uefi {

struct attribute_change {
  bool set;  // SetMemoryAttributes, else ClearMemoryAttributes
  uint64_t base;
  uint64_t length;
  uint64_t attributes;
};

struct memory_attribute_fake {
  efi_status set_status = EFI_SUCCESS;
  efi_status clear_status = EFI_SUCCESS;
  std::vector<attribute_change> changes;
  efi_memory_attribute_protocol protocol;
};

// On a new handle, so that LocateProtocol finds it.
memory_attribute_fake &install_memory_attribute();

struct gcd_space {
  uint64_t base;
  uint64_t length;
  uint32_t type;
  uint64_t attributes;
};

struct space_change {
  uint64_t base;
  uint64_t length;
  uint64_t attributes;
};

struct dxe_fake {
  // Looked up by address: the first space that holds it, else EFI_NOT_FOUND.
  std::vector<gcd_space> spaces;
  std::vector<uint64_t> lookups;
  // Answers of SetMemorySpaceAttributes in call order, then success.
  std::vector<efi_status> set_answers;
  std::vector<space_change> changes;
  efi_dxe_services_table table;
};

// Registered as the DXE services configuration table.
dxe_fake &install_dxe_services();

}  // namespace fake_uefi
