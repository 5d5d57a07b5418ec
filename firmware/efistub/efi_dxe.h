// The DXE services table: the firmware's memory-space (GCD) map, of which
// the stub reads a descriptor and sets attributes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "efi.h"

enum efi_gcd_memory_type : uint32_t {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
  EfiGcdMemoryTypePersistent = 4,
  EfiGcdMemoryTypeMoreReliable = 5,
};

struct efi_gcd_memory_space_descriptor {
  alignas(8) efi_physical_addr BaseAddress;
  alignas(8) uint64_t Length;
  alignas(8) uint64_t Capabilities;
  alignas(8) uint64_t Attributes;
  uint32_t GcdMemoryType;
  efi_handle ImageHandle;
  efi_handle DeviceHandle;
};
static_assert(offsetof(efi_gcd_memory_space_descriptor, GcdMemoryType) == 32);
static_assert(sizeof(efi_gcd_memory_space_descriptor) == 48);

typedef efi_status(EFIAPI *efi_get_memory_space_descriptor_fn)(efi_physical_addr address,
                                                               efi_gcd_memory_space_descriptor *descriptor);
typedef efi_status(EFIAPI *efi_set_memory_space_attributes_fn)(efi_physical_addr base, uint64_t length,
                                                               uint64_t attributes);

// Only the leading services up to the two the stub calls.
struct efi_dxe_services_table {
  efi_table_header Hdr;
  void *AddMemorySpace;
  void *AllocateMemorySpace;
  void *FreeMemorySpace;
  void *RemoveMemorySpace;
  efi_get_memory_space_descriptor_fn GetMemorySpaceDescriptor;
  efi_set_memory_space_attributes_fn SetMemorySpaceAttributes;
};
static_assert(offsetof(efi_dxe_services_table, GetMemorySpaceDescriptor) == 40);
static_assert(offsetof(efi_dxe_services_table, SetMemorySpaceAttributes) == 44);

// Found among the configuration tables by the main sequence, or null.
extern efi_dxe_services_table *stub_dxe_services;
