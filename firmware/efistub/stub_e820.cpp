// The firmware memory map as the block's e820 table: map order, adjacent
// entries of one type merged, entries past 128 in a setup record.
#include "physical_memory.h"
#include "stub_exit_boot.h"
#include "stub_setup_records.h"

namespace {

constexpr uint32_t descriptor_type = 0;
constexpr uint32_t descriptor_start = 8;
constexpr uint32_t descriptor_pages = 24;

}  // namespace

// Boot services memory counts as usable because the firmware gives it up at ExitBootServices;
// runtime services memory stays reserved, since the firmware still runs from it afterwards.
uint32_t efi_to_e820_type(uint32_t efi_type) {
  switch (efi_type) {
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiConventionalMemory:
      return e820_usable;
    case EfiUnusableMemory:
      return e820_unusable;
    case EfiACPIReclaimMemory:
      return e820_acpi_reclaimable;
    case EfiACPIMemoryNVS:
      return e820_acpi_nvs;
    case EfiPersistentMemory:
      return e820_persistent;
    case EfiReservedMemoryType:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
    case EfiPalCode:
      return e820_reserved;
    default:
      return 0;
  }
}

efi_status convert_memory_map(boot_params *block, setup_data *extension, uint32_t extension_size) {
  const efi_info_block &efi = block->efi_info_block;
  uint32_t count = efi.map_bytes / efi.map_desc_size;
  uint32_t entries = 0;
  e820_entry *out = block->e820_table;
  e820_entry *previous = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    // Steps by the descriptor size the firmware reported, which may exceed the structure known
    // here.
    uint32_t d = efi.map_addr + i * efi.map_desc_size;
    uint32_t type = efi_to_e820_type(phys_read32(d + descriptor_type));
    if (type == 0) continue;
    uint64_t start = phys_read64(d + descriptor_start);
    uint64_t length = phys_read64(d + descriptor_pages) * EFI_PAGE_SIZE;
    // Merging comes before the capacity test, so a 129th descriptor that continues entry 128 needs
    // no extension. As previous follows the last entry written, merging also works across the
    // switch to the payload.
    if (previous && previous->range_type == type && previous->range_start + previous->range_size == start) {
      previous->range_size += length;
      continue;
    }
    if (entries == e820_table_entries) {
      // Reached once, when entry 129 is due. It demands room for each remaining descriptor, as if
      // none merged or were skipped, so later writes need no check. On failure the table keeps its
      // 128 entries.
      uint64_t needed = sizeof(setup_data) + uint64_t(sizeof(e820_entry)) * (count - i);
      if (!extension || needed > extension_size) {
        block->e820_count = uint8_t(entries);
        return EFI_BUFFER_TOO_SMALL;
      }
      out = reinterpret_cast<e820_entry *>(extension->payload);
    }
    *out = {start, length, type};
    previous = out++;
    entries++;
  }
  // Only the surplus goes into the record: 131 entries give a payload of 3, and the block's own
  // count stays at 128.
  if (entries > e820_table_entries) {
    extension->record_type = setup_data_e820_ext;
    extension->payload_len = uint32_t(sizeof(e820_entry)) * (entries - e820_table_entries);
    extension->next_record = 0;
    bool linkable;
    setup_data *tail = setup_chain_tail(block, &linkable);
    if (linkable) setup_chain_link(block, tail, extension);
    entries = e820_table_entries;
  }
  block->e820_count = uint8_t(entries);
  return EFI_SUCCESS;
}
