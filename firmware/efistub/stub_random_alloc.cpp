// Placement of an aligned area at a slot that a random value picks among
// all slots of the firmware memory map, mirrored memory first.
#include "stub_memory.h"

namespace {

constexpr uint64_t page_size = 4096;

bool offers_slots(const efi_memory_descriptor *d) {
  return d->Type == EfiConventionalMemory && !(d->Attribute & EFI_MEMORY_HOT_PLUGGABLE);
}

bool is_mirrored(const efi_memory_descriptor *d) { return d->Attribute & EFI_MEMORY_MORE_RELIABLE; }

// Slots of the descriptor, the first of them at *first.
uint64_t slot_count(const efi_memory_descriptor *d, uint64_t need, uint64_t align, uint64_t low,
                    uint64_t high, uint64_t *first) {
  if (!offers_slots(d)) return 0;
  // No pages would put the end just below the start, at the top of the
  // address space when the start is 0.
  if (!d->NumberOfPages) return 0;
  uint64_t end = d->PhysicalStart + d->NumberOfPages * page_size - 1;
  if (end > high) end = high;
  if (end < need) return 0;
  // Also keeps the alignment step below from wrapping past the top; an
  // end that wrapped lies below the start and so offers nothing here.
  uint64_t from = d->PhysicalStart > low ? d->PhysicalStart : low;
  if (from > end) return 0;
  *first = (from + align - 1) & ~(align - 1);
  uint64_t last = (end + 1 - need) & ~(align - 1);
  if (last < *first) return 0;
  return (last - *first) / align + 1;
}

}  // namespace

efi_status random_alloc(uint32_t size, uint32_t align, uint32_t *address, uint32_t random,
                        uint32_t memory_type, uint32_t low_limit, uint32_t high) {
  memmap_copy *map;
  efi_status status = get_memory_map(&map, false);
  if (status != EFI_SUCCESS) return status;

  uint64_t alignment = align < page_size ? page_size : align;
  uint64_t low = low_limit ? low_limit : alignment;
  uint64_t need = (static_cast<uint64_t>(size) + page_size - 1) & ~(page_size - 1);

  uint64_t total = 0, mirrored = 0;
  uint32_t count = memmap_count(map);
  for (uint32_t i = 0; i < count; ++i) {
    efi_memory_descriptor d = memmap_descriptor(map, i);
    uint64_t first;
    uint64_t slots = slot_count(&d, need, alignment, low, high, &first);
    total += slots;
    if (is_mirrored(&d)) mirrored += slots;
  }
  bool mirrored_only = mirrored != 0;
  if (mirrored_only) total = mirrored;

  uint64_t target = (total * random) >> 32;
  status = EFI_OUT_OF_RESOURCES;
  for (uint32_t i = 0; i < count; ++i) {
    efi_memory_descriptor d = memmap_descriptor(map, i);
    if (mirrored_only && !is_mirrored(&d)) continue;
    uint64_t first;
    uint64_t slots = slot_count(&d, need, alignment, low, high, &first);
    if (slots <= target) {
      target -= slots;
      continue;
    }
    efi_physical_addr where = first + target * alignment;
    status = stub_boot_services()->AllocatePages(AllocateAddress, memory_type, efi_uintn(need / page_size),
                                                 &where);
    if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(where);
    break;
  }
  stub_boot_services()->FreePool(map);
  return status;
}
