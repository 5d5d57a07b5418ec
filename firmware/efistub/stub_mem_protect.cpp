// Loaded code ranges made read-only and executable, through the memory
// attribute protocol or else the DXE memory-space services.
#include "stub_memory.h"

#include "efi_dxe.h"
#include "efi_memory_attribute.h"
#include "stub_console.h"

namespace {

constexpr uint64_t page_mask = 4095;

efi_status protect_by_attributes(uint64_t base, uint64_t length) {
  efi_memory_attribute_protocol *proto = stub_mem_attr_proto;
  efi_status status = proto->SetMemoryAttributes(proto, base, length, EFI_MEMORY_RO);
  if (status != EFI_SUCCESS) {
    stub_printk("\0014WARNING: Failed to set EFI_MEMORY_RO attribute\n");
    return status;
  }
  status = proto->ClearMemoryAttributes(proto, base, length, EFI_MEMORY_XP);
  if (status != EFI_SUCCESS) {
    stub_printk("\0014WARNING: Failed to clear EFI_MEMORY_XP attribute\n");
    return status;
  }
  return EFI_SUCCESS;
}

bool is_protected_ram(const efi_gcd_memory_space_descriptor *d) {
  return (d->GcdMemoryType == EfiGcdMemoryTypeSystemMemory ||
          d->GcdMemoryType == EfiGcdMemoryTypeMoreReliable) &&
         (d->Attributes & (EFI_MEMORY_RO | EFI_MEMORY_XP));
}

// Setting plain write-back replaces the attributes and so drops both
// protections. Failures only warn: the range may work as it is.
void unprotect_by_memory_space(uint64_t start, uint64_t end, uint64_t range_start, uint64_t range_end) {
  efi_dxe_services_table *dxe = stub_dxe_services;
  uint64_t at = start;
  while (at < end) {
    efi_gcd_memory_space_descriptor d;
    if (dxe->GetMemorySpaceDescriptor(at, &d) != EFI_SUCCESS) return;
    uint64_t next = d.BaseAddress + d.Length;
    // A descriptor that does not reach past the address would repeat.
    if (next <= at) return;
    if (is_protected_ram(&d)) {
      uint64_t part_start = d.BaseAddress > range_start ? d.BaseAddress : range_start;
      uint64_t part_end = next < range_end ? next : range_end;
      if (part_start < part_end) {
        efi_status status = dxe->SetMemorySpaceAttributes(part_start, part_end - part_start, EFI_MEMORY_WB);
        if (status != EFI_SUCCESS) {
          stub_printk("\0014WARNING: Unable to unprotect memory range [%08lx,%08lx]: %lx\n",
                      static_cast<uint32_t>(part_start), static_cast<uint32_t>(part_end), status);
          return;
        }
      }
    }
    at = next;
  }
}

}  // namespace

efi_dxe_services_table *stub_dxe_services;
efi_memory_attribute_protocol *stub_mem_attr_proto;

efi_status make_range_executable(uint32_t start, uint32_t size) {
  uint64_t end = uint64_t{start} + size;
  uint64_t range_start = start & ~page_mask;
  uint64_t range_end = (end + page_mask) & ~page_mask;
  if (stub_mem_attr_proto) return protect_by_attributes(range_start, range_end - range_start);
  if (stub_dxe_services) unprotect_by_memory_space(start, end, range_start, range_end);
  return EFI_SUCCESS;
}
