// Copies of the firmware memory map with room for the descriptors that
// the copy's own allocation and later ones add.
#include "stub_memory.h"

#include "boot_string.h"

namespace {

constexpr uint32_t spare_descriptors = 32;

}  // namespace

efi_memory_descriptor memmap_descriptor(const memmap_copy *map, uint32_t index) {
  efi_memory_descriptor d;
  memcpy(&d, reinterpret_cast<const uint8_t *>(map + 1) + index * map->descriptor_size, sizeof d);
  return d;
}

efi_status get_memory_map(memmap_copy **place, bool install) {
  efi_boot_services *bs = stub_boot_services();
  uint32_t pool_type = install ? EfiACPIReclaimMemory : EfiLoaderData;

  efi_uintn needed = 0, key, descriptor_size = 0;
  uint32_t version;
  if (bs->GetMemoryMap(&needed, nullptr, &key, &descriptor_size, &version) != EFI_BUFFER_TOO_SMALL)
    return EFI_LOAD_ERROR;

  // Sizes from the firmware must not wrap the allocation below what the
  // copy then claims to hold.
  uint64_t buffer_size = needed + uint64_t{spare_descriptors} * descriptor_size;
  if (buffer_size > ~uint32_t{0} - sizeof(memmap_copy)) return EFI_OUT_OF_RESOURCES;

  memmap_copy *copy;
  efi_status status = bs->AllocatePool(pool_type, efi_uintn(sizeof(memmap_copy) + buffer_size),
                                       reinterpret_cast<void **>(&copy));
  if (status != EFI_SUCCESS) return status;
  if (install) {
    status = bs->InstallConfigurationTable(&MEMMAP_COPY_TABLE_GUID, copy);
    if (status != EFI_SUCCESS) {
      bs->FreePool(copy);
      return status;
    }
  }

  copy->map_size = copy->buffer_size = static_cast<uint32_t>(buffer_size);
  status =
      bs->GetMemoryMap(&copy->map_size, reinterpret_cast<efi_memory_descriptor *>(memmap_descriptors(copy)),
                       &copy->map_key, &copy->descriptor_size, &copy->descriptor_version);
  // A stride shorter than a descriptor cannot be walked.
  if (status == EFI_SUCCESS && copy->descriptor_size < sizeof(efi_memory_descriptor)) status = EFI_LOAD_ERROR;
  if (status != EFI_SUCCESS) {
    if (install) bs->InstallConfigurationTable(&MEMMAP_COPY_TABLE_GUID, nullptr);
    bs->FreePool(copy);
    return status;
  }
  *place = copy;
  return EFI_SUCCESS;
}
