// The last firmware calls: the final memory map for the kernel body, then
// ExitBootServices, retried once when the map changed under it.
#include "stub_exit_boot.h"

#include "stub_console.h"
#include "stub_options.h"

bool stub_boot_services_left;
bool stub_exit_boot_services_called;

namespace {

// The block's table holds 128 entries; a probe map of n descriptors gets an
// extension for n - 96, leaving room for the map to grow before the exit.
constexpr uint32_t extension_threshold = 96;

// ExitBootServices with the installed copy, retried once with a fresh map
// when the key went stale.
efi_status exit_with_map(efi_handle image, memmap_copy *map, exit_boot_context *context,
                         exit_boot_callback callback) {
  efi_boot_services *bs = stub_boot_services();
  efi_status status = callback(map, context);
  if (status != EFI_SUCCESS) return status;
  stub_exit_boot_services_called = true;
  status = bs->ExitBootServices(image, map->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;
  // The key went stale: take the map again into the same copy.
  map->map_size = map->buffer_size;
  status =
      bs->GetMemoryMap(&map->map_size, reinterpret_cast<efi_memory_descriptor *>(memmap_descriptors(map)),
                       &map->map_key, &map->descriptor_size, &map->descriptor_version);
  if (status != EFI_SUCCESS) return status;
  // The conversion divides by it once the firmware is gone.
  if (map->descriptor_size < sizeof(efi_memory_descriptor)) return EFI_INVALID_PARAMETER;
  status = callback(map, context);
  if (status != EFI_SUCCESS) return status;
  return bs->ExitBootServices(image, map->map_key);
}

}  // namespace

efi_status fill_efi_info_cb(memmap_copy *map, exit_boot_context *context) {
  efi_info_block *efi = context->efi;
  efi->env_signature = efi_signature_32;
  efi->systab_addr = uint32_t(uintptr_t(stub_systab));
  efi->map_desc_size = map->descriptor_size;
  efi->map_desc_version = map->descriptor_version;
  efi->map_addr = uint32_t(uintptr_t(memmap_descriptors(map)));
  efi->map_bytes = map->map_size;
  efi->systab_addr_high = 0;
  efi->map_addr_high = 0;
  return EFI_SUCCESS;
}

efi_status stub_exit_boot_services(efi_handle image, exit_boot_context *context,
                                   exit_boot_callback callback) {
  if (opt_disable_pci_dma) disable_pci_dma();
  memmap_copy *map = nullptr;
  efi_status status = get_memory_map(&map, true);
  if (status != EFI_SUCCESS) return status;
  status = exit_with_map(image, map, context, callback);
  if (status == EFI_SUCCESS) {
    stub_boot_services_left = true;
  } else if (!stub_exit_boot_services_called) {
    // Still a whole firmware application: the copy goes back with its table.
    stub_boot_services()->InstallConfigurationTable(&MEMMAP_COPY_TABLE_GUID, nullptr);
    stub_boot_services()->FreePool(map);
  }
  // Otherwise the table can no longer be removed, and the copy it points
  // to stays with it.
  return status;
}

efi_status exit_boot(boot_params *block, efi_handle image) {
  efi_boot_services *bs = stub_boot_services();
  exit_boot_context context{block, &block->efi_info_block};
  memmap_copy *probe = nullptr;
  efi_status status = get_memory_map(&probe, false);
  if (status != EFI_SUCCESS) return status;
  uint32_t descriptors = memmap_count(probe);
  setup_data *extension = nullptr;
  uint32_t extension_size = 0;
  if (descriptors > extension_threshold) {
    extension_size =
        uint32_t(sizeof(e820_entry)) * (descriptors - extension_threshold) + uint32_t(sizeof(setup_data));
    void *memory = nullptr;
    status = bs->AllocatePool(EfiLoaderData, extension_size, &memory);
    if (status != EFI_SUCCESS) {
      bs->FreePool(probe);
      return status;
    }
    extension = static_cast<setup_data *>(memory);
  }
  bs->FreePool(probe);

  status = stub_exit_boot_services(image, &context, fill_efi_info_cb);
  if (status != EFI_SUCCESS) {
    if (extension) bs->FreePool(extension);
    return status;
  }
  // No firmware service from here on.
  block->alt_mem_kib = 0x8000;
  return convert_memory_map(block, extension, extension_size);
}
