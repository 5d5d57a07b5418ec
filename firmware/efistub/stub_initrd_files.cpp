// Files named by a load option ("initrd=" words), read into one buffer.
#include "boot_string.h"
#include "efi_file.h"
#include "stub_cmdline.h"
#include "stub_console.h"
#include "stub_initrd.h"
#include "stub_memory.h"
#include "stub_options.h"
#include "utf16.h"

efi_device_path_from_text *devpath_from_text_proto;

namespace {

constexpr uint32_t read_chunk_size = 0x100000;
constexpr uint32_t name_max_units = efi_file_name_units - 1;

// The load options may lie at an odd address (behind a device path of odd
// length), so their units are read bytewise.
struct option_cursor {
  const uint8_t *text;
  uint32_t units;

  uint16_t first() const { return utf16_unit(text, 0); }
  void advance(uint32_t count) {
    text += 2 * count;
    units -= count;
  }
};

uint32_t page_count(uint32_t bytes) { return (bytes >> 12) + ((bytes & 0xfff) != 0); }

void *phys_pointer(uint32_t address) { return reinterpret_cast<void *>(static_cast<uintptr_t>(address)); }

// Moves past the next occurrence of the option (found anywhere, with at
// least one unit after it); false when there is none.
bool find_option(option_cursor *cursor, const efi_char16 *option, uint32_t option_units) {
  for (uint32_t at = 0; at + option_units < cursor->units; ++at) {
    if (memcmp(cursor->text + 2 * at, option, option_units * 2) == 0) {
      cursor->advance(at + option_units);
      return true;
    }
  }
  return false;
}

// The name after the option, cut at 255 units; its ending blank, line
// feed or NUL is consumed.
void take_file_name(option_cursor *cursor, efi_char16 *name) {
  while (cursor->units && (cursor->first() == '/' || cursor->first() == '\\')) cursor->advance(1);
  uint32_t length = 0;
  while (cursor->units && length < name_max_units) {
    efi_char16 unit = cursor->first();
    cursor->advance(1);
    if (unit == 0 || unit == ' ' || unit == '\n') break;
    name[length++] = unit;
  }
  name[length] = 0;
}

efi_device_path_from_text *text_to_path_protocol() {
  if (!devpath_from_text_proto) {
    void *interface;
    if (stub_boot_services()->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &interface) ==
        EFI_SUCCESS)
      devpath_from_text_proto = static_cast<efi_device_path_from_text *>(interface);
  }
  return devpath_from_text_proto;
}

efi_status open_volume(efi_simple_file_system *fs, efi_file_protocol **volume) {
  efi_status status = fs->OpenVolume(fs, volume);
  if (status != EFI_SUCCESS) stub_printk("\0013ERROR: Failed to open volume\n");
  return status;
}

// The volume that the name's device path leads to; the name becomes the
// path's file part. EFI_NOT_FOUND and EFI_UNSUPPORTED send the caller to
// the image's own volume.
efi_status open_named_volume(efi_char16 *name, efi_file_protocol **volume) {
  efi_device_path_from_text *text_proto = text_to_path_protocol();
  if (!text_proto) return EFI_NOT_FOUND;
  efi_boot_services *bs = stub_boot_services();
  efi_device_path *path = text_proto->ConvertTextToDevicePath(name);
  if (!path) return EFI_NOT_FOUND;
  efi_device_path *rest = path;
  efi_handle handle;
  void *interface;
  efi_status status = bs->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle);
  if (status == EFI_SUCCESS)
    status = bs->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) {
    bs->FreePool(path);
    return EFI_NOT_FOUND;
  }
  if (rest->Type != EFI_DEV_PATH_MEDIA || rest->SubType != EFI_DEV_PATH_MEDIA_FILE_PATH) {
    stub_printk("\0014WARNING: Unexpected device path node type: (%x, %x)\n", rest->Type, rest->SubType);
    bs->FreePool(path);
    return EFI_LOAD_ERROR;
  }
  // Keep room for the terminating NUL: a full 512-byte path would have none.
  uint32_t node_length = rest->Length[0] | rest->Length[1] << 8;
  uint32_t path_bytes = node_length > 4 ? node_length - 4 : 0;
  if (path_bytes > name_max_units * 2) path_bytes = name_max_units * 2;
  memcpy(name, rest + 1, path_bytes);
  name[path_bytes / 2] = 0;
  bs->FreePool(path);
  status = open_volume(static_cast<efi_simple_file_system *>(interface), volume);
  if (status == EFI_UNSUPPORTED) return EFI_NOT_FOUND;
  return status;
}

efi_status open_file_volume(efi_loaded_image *image, efi_char16 *name, efi_file_protocol **volume) {
  efi_status status = open_named_volume(name, volume);
  if (status != EFI_NOT_FOUND) return status;
  void *interface;
  status = stub_boot_services()->HandleProtocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                &interface);
  if (status != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Failed to handle fs_proto\n");
    return status;
  }
  return open_volume(static_cast<efi_simple_file_system *>(interface), volume);
}

// The files gathered so far; allocated is the size the pages were taken for.
struct gathered_files {
  uint32_t address;
  uint32_t allocated;
  uint32_t total;
};

// A buffer for the new total, the old contents moved into it; only when
// the page count grows.
efi_status grow_buffer(gathered_files *files, uint32_t new_total, uint32_t soft_limit, uint32_t hard_limit) {
  if (page_count(new_total) <= page_count(files->allocated)) return EFI_SUCCESS;
  uint32_t address;
  efi_status status;
  if (soft_limit < hard_limit) {
    status = alloc_pages_below(new_total, &address, soft_limit);
    if (status == EFI_OUT_OF_RESOURCES) status = alloc_pages_below(new_total, &address, hard_limit);
  } else {
    status = alloc_pages_below(new_total, &address, hard_limit);
  }
  if (status != EFI_SUCCESS) return status;
  if (files->address) {
    memcpy(phys_pointer(address), phys_pointer(files->address), files->total);
    stub_free_pages(files->allocated, files->address);
  }
  files->address = address;
  files->allocated = new_total;
  return EFI_SUCCESS;
}

efi_status read_file(efi_file_protocol *file, uint8_t *destination, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    efi_uintn count = size - done;
    if (!opt_nochunk && count > read_chunk_size) count = read_chunk_size;
    efi_status status = file->Read(file, &count, destination + done);
    if (status != EFI_SUCCESS) return status;
    // A file that ends before its size would never finish.
    if (count == 0) return EFI_END_OF_FILE;
    done += count;
  }
  return EFI_SUCCESS;
}

// Appends one named file to the buffer.
efi_status append_file(efi_loaded_image *image, efi_file_info *info, uint32_t soft_limit, uint32_t hard_limit,
                       gathered_files *files) {
  efi_file_protocol *volume;
  efi_status status = open_file_volume(image, info->FileName, &volume);
  if (status != EFI_SUCCESS) return status;
  for (efi_char16 *unit = info->FileName; *unit; ++unit)
    if (*unit == '/') *unit = '\\';
  efi_file_protocol *file;
  status = volume->Open(volume, &file, info->FileName, EFI_FILE_MODE_READ, 0);
  if (status != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Failed to open file: %ls\n", info->FileName);
    volume->Close(volume);
    return status;
  }
  efi_uintn info_size = sizeof(*info);
  status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
  if (status != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Failed to get file info\n");
  } else {
    uint32_t file_size = static_cast<uint32_t>(info->FileSize);
    uint32_t new_total = files->total + file_size;
    // Sizes are 32-bit: a larger file, or a sum that wraps, cannot be held.
    if (info->FileSize >> 32 || new_total < files->total)
      status = EFI_OUT_OF_RESOURCES;
    else
      status = grow_buffer(files, new_total, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
      stub_printk("\0013ERROR: Failed to allocate memory for files\n");
    } else {
      status =
          read_file(file, static_cast<uint8_t *>(phys_pointer(files->address)) + files->total, file_size);
      if (status != EFI_SUCCESS)
        stub_printk("\0013ERROR: Failed to read file\n");
      else
        files->total = new_total;
    }
  }
  file->Close(file);
  volume->Close(volume);
  return status;
}

}  // namespace

efi_status load_files_from_option(efi_loaded_image *image, const efi_char16 *option, uint32_t option_bytes,
                                  uint32_t soft_limit, uint32_t hard_limit, uint32_t *load_address,
                                  uint32_t *load_size) {
  if (!load_address || !load_size) return EFI_INVALID_PARAMETER;
  const void *options = image->LoadOptions;
  uint32_t options_size = image->LoadOptionsSize;
  load_option_fixup(&options, &options_size);
  option_cursor cursor = {static_cast<const uint8_t *>(options), options ? options_size / 2 : 0};
  efi_file_info info;
  gathered_files files = {};
  while (find_option(&cursor, option, option_bytes / 2)) {
    take_file_name(&cursor, info.FileName);
    efi_status status = append_file(image, &info, soft_limit, hard_limit, &files);
    if (status != EFI_SUCCESS) {
      stub_free_pages(files.allocated, files.address);
      return status;
    }
  }
  *load_address = files.address;
  *load_size = files.total;
  return files.total ? EFI_SUCCESS : EFI_NOT_READY;
}
