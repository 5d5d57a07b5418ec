// The RSDP: given by the loader, listed by the firmware, or found by its
// signature and checksums in the BIOS areas of low memory.
#include "acpi_rsdp.h"

#include "bios_data_area.h"
#include "boot_params.h"
#include "boot_string.h"
#include "console.h"
#include "efi_config_table.h"
#include "physical_memory.h"

namespace {

// Tries three sources in order and stops at the first nonzero address, so 0 means not found at
// each step. The loader's and the EFI table's addresses are returned as given; only candidates
// from the memory scan pass through the signature and checksum test. An EFI boot whose tables list
// no ACPI entry still falls through to that scan, whereas a missing system table or configuration
// table ends in fatal_error.
constexpr efi_guid acpi_20_guid = {
    {0x71, 0xE8, 0x68, 0x88, 0xF1, 0xE4, 0xD3, 0x11, 0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr efi_guid acpi_10_guid = {
    {0x30, 0x2D, 0x9D, 0xEB, 0x88, 0x2D, 0xD3, 0x11, 0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

constexpr uint32_t ebda_scan_length = 1024;
constexpr uint32_t bios_area_start = 0xE0000;
constexpr uint32_t bios_area_end = 0x100000;
constexpr uint32_t rsdp_v1_length = 20;
constexpr uint32_t rsdp_v2_length = 36;
constexpr uint32_t rsdp_revision_offset = 15;

// The sum wraps modulo 256; a valid structure holds a checksum byte that brings it to 0, as 0xF0 +
// 0x10 does.
uint8_t byte_sum(const uint8_t *bytes, uint32_t length) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += bytes[i];
  return sum;
}

bool is_rsdp(uint32_t address) {
  const uint8_t *candidate = phys_bytes(address);
  if (strncmp(reinterpret_cast<const char *>(candidate), "RSD PTR ", 8)) return false;
  if (byte_sum(candidate, rsdp_v1_length)) return false;
  // Revisions 0 and 1 end after 20 bytes; later ones must also sum to 0 over all 36.
  return candidate[rsdp_revision_offset] <= 1 || !byte_sum(candidate, rsdp_v2_length);
}

// Candidates lie on 16-byte boundaries.
uint32_t scan_for_rsdp(uint32_t start, uint32_t end) {
  for (uint32_t address = start; address < end; address += 16)
    if (is_rsdp(address)) return address;
  return 0;
}

uint32_t rsdp_from_efi(const boot_params *block) {
  if (!efi_systab_address(block)) fatal_error("EFI support advertised, but unable to locate system table.");
  uint32_t table = 0, entries = 0;
  if (efi_config_tables(block, &table, &entries) || !table) fatal_error("EFI config table not found.");
  uint32_t rsdp = efi_find_config_table(block, table, entries, acpi_20_guid);
  // The 1.0 entry counts only when no 2.0 entry is listed.
  if (!rsdp) rsdp = efi_find_config_table(block, table, entries, acpi_10_guid);
  return rsdp;
}

uint32_t rsdp_from_bios_areas() {
  uint32_t segment = bios_ebda_segment();
  // Segment 0x40 is the BIOS data area itself, so only a higher value can locate an extended area:
  // 0x9FC0 gives 0x9FC00, scanned up to 0xA0000.
  if (segment > 0x40) {
    uint32_t ebda = segment * 16;
    if (uint32_t rsdp = scan_for_rsdp(ebda, ebda + ebda_scan_length)) return rsdp;
  }
  return scan_for_rsdp(bios_area_start, bios_area_end);
}

}  // namespace

uint64_t find_acpi_rsdp() {
  const boot_params *block = boot_parameter_ptr;
  if (block->acpi_rsdp_address) return block->acpi_rsdp_address;
  if (efi_loader_type(block) != efi_loader_none)
    if (uint32_t rsdp = rsdp_from_efi(block)) return rsdp;
  return rsdp_from_bios_areas();
}
