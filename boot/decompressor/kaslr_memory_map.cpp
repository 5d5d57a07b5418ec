// The usable regions of the firmware's memory map: the EFI map when the
// block names a firmware, else the E820 table.
#include "boot_params.h"
#include "console.h"
#include "efi_memory.h"
#include "kaslr_state.h"
#include "physical_memory.h"

namespace {

struct efi_descriptor {
  uint32_t type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute;
};

efi_descriptor read_descriptor(uint32_t address) {
  return {phys_read32(address + offsetof(efi_memory_descriptor, Type)),
          phys_read64(address + offsetof(efi_memory_descriptor, PhysicalStart)),
          phys_read64(address + offsetof(efi_memory_descriptor, NumberOfPages)),
          phys_read64(address + offsetof(efi_memory_descriptor, Attribute))};
}

bool slot_table_full() { return slot_range_count == slot_range_max; }

void walk_efi_map(const efi_info_block &efi, uint32_t minimum, uint32_t image_size) {
  // A descriptor size that cannot hold the fields read is no map at all
  // (and 0 would be divided by).
  if (efi.map_desc_size < sizeof(efi_memory_descriptor)) return;
  uint32_t count = efi.map_bytes / efi.map_desc_size;
  // When the firmware marks mirrored memory, only that is used.
  bool mirrored = false;
  for (uint32_t i = 0; i < count && !mirrored; ++i)
    mirrored = read_descriptor(efi.map_addr + i * efi.map_desc_size).attribute & EFI_MEMORY_MORE_RELIABLE;
  for (uint32_t i = 0; i < count && !slot_table_full(); ++i) {
    efi_descriptor d = read_descriptor(efi.map_addr + i * efi.map_desc_size);
    if (d.type != EfiConventionalMemory) continue;
    if (mirrored && !(d.attribute & EFI_MEMORY_MORE_RELIABLE)) continue;
    collect_slot_ranges({d.start, d.pages * EFI_PAGE_SIZE}, minimum, image_size);
  }
}

void walk_e820_table(const boot_params *block, uint32_t minimum, uint32_t image_size) {
  uint32_t count = block->e820_count < e820_table_entries ? block->e820_count : e820_table_entries;
  for (uint32_t i = 0; i < count && !slot_table_full(); ++i) {
    const e820_entry &entry = block->e820_table[i];
    if (entry.range_type == e820_usable)
      collect_slot_ranges({entry.range_start, entry.range_size}, minimum, image_size);
  }
}

}  // namespace

void collect_usable_memory(uint32_t minimum, uint32_t image_size) {
  const boot_params *block = boot_parameter_ptr;
  const efi_info_block &efi = block->efi_info_block;
  if (efi.env_signature == efi_signature_32 || efi.env_signature == efi_signature_64) {
    if (!efi.map_addr_high) {
      walk_efi_map(efi, minimum, image_size);
      return;
    }
    console_warn(
        "EFI memmap is above 4GB, can't be handled now on x86_32. EFI should be "
        "disabled.\n");
  }
  walk_e820_table(block, minimum, image_size);
}
