// The system table and its configuration-table entries, read by physical
// address.
#include "efi_config_table.h"

#include "boot_string.h"
#include "physical_memory.h"

namespace {

// Classifies the EFI information in the boot block, and from that picks the 32-bit or 64-bit
// layout used to read raw physical memory. A caller first gets the table address and entry count
// from the system table, then hands both to the GUID search, which classifies the same block
// again.
constexpr int error_invalid_argument = -22;

struct systab_layout {
  uint32_t entry_count_offset;
  uint32_t table_offset;
  uint32_t entry_size;  // GUID, then the table address
};
// An entry is a 16-byte GUID plus a pointer, 8 bytes wide here and 4 in the 32-bit layout, hence
// 24 and 20.
constexpr systab_layout systab_64 = {0x68, 0x70, 24};
constexpr systab_layout systab_32 = {0x40, 0x44, 20};

const systab_layout &layout_of(int loader_type) {
  // Every type but efi_loader_64 gets the 32-bit layout, so callers turn efi_loader_none away
  // first.
  return loader_type == efi_loader_64 ? systab_64 : systab_32;
}

}  // namespace

int efi_loader_type(const boot_params *block) {
  const efi_info_block &efi = block->efi_info_block;
  int type = efi.env_signature == efi_signature_64   ? efi_loader_64
             : efi.env_signature == efi_signature_32 ? efi_loader_32
                                                     : efi_loader_none;
  // A nonzero high half puts the system table or memory map above 4 GiB, where 32-bit addresses
  // cannot reach.
  if (efi.systab_addr_high || efi.map_addr_high) type = efi_loader_none;
  return type;
}

uint32_t efi_systab_address(const boot_params *block) { return block->efi_info_block.systab_addr; }

int efi_config_tables(const boot_params *block, uint32_t *table_address, uint32_t *entry_count) {
  if (!table_address || !entry_count) return error_invalid_argument;
  uint32_t systab = efi_systab_address(block);
  if (!systab) return error_invalid_argument;
  int type = efi_loader_type(block);
  if (type == efi_loader_none) return error_invalid_argument;
  // All refusals come before this point, so a failed call leaves both outputs unchanged.
  const systab_layout &layout = layout_of(type);
  *entry_count = phys_read32(systab + layout.entry_count_offset);
  *table_address = phys_read32(systab + layout.table_offset);
  return 0;
}

uint32_t efi_find_config_table(const boot_params *block, uint32_t table_address, uint32_t entry_count,
                               efi_guid guid) {
  int type = efi_loader_type(block);
  if (type == efi_loader_none) return 0;
  const systab_layout &layout = layout_of(type);
  for (uint32_t i = 0; i < entry_count; ++i) {
    uint32_t entry = table_address + i * layout.entry_size;
    uint32_t address = phys_read32(entry + 16);
    // Out of reach of 32-bit code: nothing further is trusted.
    if (type == efi_loader_64 && phys_read32(entry + 20)) return 0;
    // A matching entry whose address is 0 looks the same to the caller as no match.
    if (!memcmp(phys_bytes(entry), guid.bytes, sizeof(guid.bytes))) return address;
  }
  return 0;
}
