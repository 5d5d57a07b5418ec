// The stub's memory services: copies of the firmware memory map, pages
// below a limit, the randomly placed kernel area, and making loaded code
// executable.
#pragma once
#include <stdint.h>

#include "efi.h"

constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

// Under this GUID the exit-time copy is a configuration table for the
// kernel body, so its layout is fixed.
constexpr efi_guid MEMMAP_COPY_TABLE_GUID =
    efi_make_guid(0x800f683f, 0xd08b, 0x423a, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4);

// Followed in the same allocation by buffer_size bytes of descriptors,
// descriptor_size apart.
struct memmap_copy {
  uint32_t map_size;
  uint32_t descriptor_size;
  uint32_t descriptor_version;
  uint32_t map_key;
  uint32_t buffer_size;
};
static_assert(sizeof(memmap_copy) == 20);

inline uint8_t *memmap_descriptors(memmap_copy *map) { return reinterpret_cast<uint8_t *>(map + 1); }
// The copy's descriptors sit 4 bytes off their natural alignment.
efi_memory_descriptor memmap_descriptor(const memmap_copy *map, uint32_t index);
inline uint32_t memmap_count(const memmap_copy *map) { return map->map_size / map->descriptor_size; }

// A copy with room for 32 more descriptors than the map has now; with
// install set it is of type EfiACPIReclaimMemory and installed as the
// configuration table above. Nothing stays allocated or installed on
// failure. A successful copy's descriptor_size is at least a descriptor.
efi_status get_memory_map(memmap_copy **copy, bool install);

// Whole pages of EfiLoaderData ending at or below the limit.
efi_status alloc_pages_below(uint32_t size, uint32_t *address, uint32_t limit);
// Releases what alloc_pages_below or random_alloc gave for the same size;
// a size of 0 does nothing.
void stub_free_pages(uint32_t size, uint32_t address);

// An area of the memory type at an aligned slot within [low, high] that
// the random value picks among all slots of the map (only mirrored memory
// when that offers any); 0 picks the first slot in map order.
efi_status random_alloc(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t random,
                        uint32_t memory_type, uint32_t low, uint32_t high);

// Drops write access and no-execute from the pages of a loaded code
// range. Fails only when the memory attribute protocol refuses.
efi_status make_range_executable(uint32_t start, uint32_t size);
