// The firmware's memory map as UEFI describes it: memory types, attribute
// bits and the descriptor record. Read by the load-address choice from the
// map a loader left in the block, and by the firmware boot stub.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum efi_memory_type : uint32_t {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
};

constexpr uint64_t EFI_MEMORY_UC = 0x1;
constexpr uint64_t EFI_MEMORY_WB = 0x8;
constexpr uint64_t EFI_MEMORY_WP = 0x1000;
constexpr uint64_t EFI_MEMORY_RP = 0x2000;
constexpr uint64_t EFI_MEMORY_XP = 0x4000;
constexpr uint64_t EFI_MEMORY_RO = 0x20000;
constexpr uint64_t EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr uint32_t EFI_PAGE_SIZE = 4096;

struct efi_memory_descriptor {
  uint32_t Type;
  alignas(8) uint64_t PhysicalStart;
  alignas(8) uint64_t VirtualStart;
  alignas(8) uint64_t NumberOfPages;
  alignas(8) uint64_t Attribute;
};
static_assert(offsetof(efi_memory_descriptor, PhysicalStart) == 8);
static_assert(offsetof(efi_memory_descriptor, NumberOfPages) == 24);
static_assert(sizeof(efi_memory_descriptor) == 40);
