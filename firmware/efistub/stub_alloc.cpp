// Whole pages below an address limit, and their release.
#include "stub_memory.h"

namespace {

constexpr uint32_t page_size = 4096;

// Rounded up without the wrap that size + 4095 would give near 4 GiB.
uint32_t pages_for(uint32_t size) { return size / page_size + (size % page_size != 0); }

}  // namespace

efi_status alloc_pages_below(uint32_t size, uint32_t *address, uint32_t limit) {
  // A limit inside the first page would wrap to "anywhere below 4 GiB".
  if (limit < page_size - 1) return EFI_OUT_OF_RESOURCES;
  efi_physical_addr where = ((limit + 1) & ~(page_size - 1)) - 1;
  efi_status status =
      stub_boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &where);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(where);
  return status;
}

void stub_free_pages(uint32_t size, uint32_t address) {
  if (!size) return;
  stub_boot_services()->FreePages(address, pages_for(size));
}
