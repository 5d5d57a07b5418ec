// The memory attribute protocol: page protections set and cleared by range.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "efi.h"

struct efi_memory_attribute_protocol;
typedef efi_status(EFIAPI *efi_get_memory_attributes_fn)(efi_memory_attribute_protocol *self,
                                                         efi_physical_addr base, uint64_t length,
                                                         uint64_t *attributes);
typedef efi_status(EFIAPI *efi_change_memory_attributes_fn)(efi_memory_attribute_protocol *self,
                                                            efi_physical_addr base, uint64_t length,
                                                            uint64_t attributes);

struct efi_memory_attribute_protocol {
  efi_get_memory_attributes_fn GetMemoryAttributes;
  efi_change_memory_attributes_fn SetMemoryAttributes;
  efi_change_memory_attributes_fn ClearMemoryAttributes;
};
static_assert(offsetof(efi_memory_attribute_protocol, ClearMemoryAttributes) == 8);

// Located by the main sequence; null when the firmware has none.
extern efi_memory_attribute_protocol *stub_mem_attr_proto;
