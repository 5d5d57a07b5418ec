#include "stub_initrd.h"

#include "boot_string.h"
#include "efi_load_file2.h"
#include "stub_config_table.h"
#include "stub_console.h"
#include "stub_measure.h"
#include "stub_memory.h"
#include "stub_options.h"
#include "stub_rollback.h"

namespace {

struct __attribute__((packed)) vendor_media_path {
  efi_device_path vendor;
  efi_guid guid;
  efi_device_path end;
};
static_assert(sizeof(vendor_media_path) == 24);

constexpr vendor_media_path initrd_media_devpath = {
    {EFI_DEV_PATH_MEDIA, EFI_DEV_PATH_MEDIA_VENDOR, {20, 0}},
    VARNU_EFI_INITRD_MEDIA_GUID,
    {EFI_DEV_PATH_END, EFI_DEV_PATH_END_ENTIRE, {4, 0}},
};

constexpr efi_char16 initrd_option[] = u"initrd=";

// The disk offered by a load-file-2 driver; EFI_NOT_FOUND when there is
// none or no pages below the limit, so that files are tried. Firmware
// answers EFI_OUT_OF_RESOURCES for the latter (OVMF does), never
// EFI_NOT_FOUND. The pages are those of the size first reported, which the
// loaded length may fall short of.
efi_status load_initrd_from_media(uint32_t hard_limit, uint32_t *base, uint32_t *size, uint32_t *allocated) {
  efi_boot_services *bs = stub_boot_services();
  efi_device_path *path = const_cast<efi_device_path *>(&initrd_media_devpath.vendor);
  efi_handle handle;
  efi_status status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
  if (status != EFI_SUCCESS) return status;
  void *interface;
  status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) return status;
  efi_load_file2 *load_file = static_cast<efi_load_file2 *>(interface);
  efi_uintn length = 0;
  if (load_file->LoadFile(load_file, path, false, &length, nullptr) != EFI_BUFFER_TOO_SMALL)
    return EFI_LOAD_ERROR;
  uint32_t address;
  uint32_t reported = length;
  status = alloc_pages_below(reported, &address, hard_limit);
  if (status == EFI_OUT_OF_RESOURCES) return EFI_NOT_FOUND;
  if (status != EFI_SUCCESS) return status;
  if (load_file->LoadFile(load_file, path, false, &length,
                          reinterpret_cast<void *>(static_cast<uintptr_t>(address))) != EFI_SUCCESS) {
    stub_free_pages(reported, address);
    return EFI_LOAD_ERROR;
  }
  *base = address;
  *size = length;
  *allocated = reported;
  return EFI_SUCCESS;
}

// The table for the disk of size bytes at base, in pages taken for
// allocated bytes.
efi_status publish_initrd(uint32_t base, uint32_t size, uint32_t allocated, initrd_table **out) {
  efi_boot_services *bs = stub_boot_services();
  void *pool;
  efi_status status = bs->AllocatePool(EfiLoaderData, sizeof(initrd_table), &pool);
  if (status != EFI_SUCCESS) {
    stub_free_pages(allocated, base);
    return status;
  }
  initrd_table *table = static_cast<initrd_table *>(pool);
  table->base = base;
  table->size = size;
  void *previous = stub_get_config_table(VARNU_EFI_INITRD_MEDIA_GUID);
  status = bs->InstallConfigurationTable(&VARNU_EFI_INITRD_MEDIA_GUID, table);
  if (status != EFI_SUCCESS) {
    bs->FreePool(table);
    stub_free_pages(allocated, base);
    return status;
  }
  rollback_note_pages(base, allocated);
  rollback_note_pool(table);
  rollback_note_table(&VARNU_EFI_INITRD_MEDIA_GUID, previous, 2);
  if (out) *out = table;
  return EFI_SUCCESS;
}

}  // namespace

efi_status load_initrd(efi_loaded_image *image, uint32_t soft_limit, uint32_t hard_limit,
                       initrd_table **table) {
  if (opt_noinitrd) return EFI_SUCCESS;
  uint32_t base = 0, size = 0, allocated = 0;
  efi_status status = load_initrd_from_media(hard_limit, &base, &size, &allocated);
  if (status == EFI_SUCCESS) {
    stub_printk("\0016Loaded initrd from VARNU_EFI_INITRD_MEDIA_GUID device path\n");
  } else if (status == EFI_NOT_FOUND) {
    if (!image) return EFI_SUCCESS;
    status = load_files_from_option(image, initrd_option, sizeof(initrd_option) - 2, soft_limit, hard_limit,
                                    &base, &size);
    // Not ready: no "initrd=" word (or only empty files). A named file that
    // cannot be read fails the boot, also from a device without a file
    // system: the body must not start without the disk it was given.
    if (status == EFI_NOT_READY) return EFI_SUCCESS;
    if (status == EFI_SUCCESS) stub_printk("\0016Loaded initrd from command line option\n");
    allocated = size;  // the joined buffer is reallocated whenever its pages grow
  }
  if (status == EFI_SUCCESS) {
    if (size && tpm_measure_tagged_event(base, size, measure_initrd) == EFI_SUCCESS)
      stub_printk("\0016Measured initrd data into PCR 9\n");
    status = publish_initrd(base, size, allocated, table);
  }
  if (status != EFI_SUCCESS) stub_printk("\0013ERROR: Failed to load initrd: 0x%lx\n", status);
  return status;
}
