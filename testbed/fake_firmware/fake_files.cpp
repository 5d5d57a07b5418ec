// Fake load-file-2 driver, file-system volumes and text-to-path protocol.
#include <string.h>

#include "fake_files.h"
#include "fake_internal.h"
#include "stub_initrd.h"

namespace fake_uefi {
namespace {

// --- load-file-2 ---

efi_status EFIAPI load_file(efi_load_file2 *self, efi_device_path *path, bool boot_policy, efi_uintn *size,
                            void *buffer) {
  detail::note_call("LoadFile2.LoadFile");
  // The cast works because the protocol is the record's first member; moving that member would
  // break it.
  fake_load_file2 *driver = reinterpret_cast<fake_load_file2 *>(self);
  // Counted before the arguments are checked, so refused calls are included.
  driver->calls++;
  const uint8_t *node = reinterpret_cast<const uint8_t *>(path);
  // The remaining path must be the end node alone.
  if (!path || node[0] != EFI_DEV_PATH_END || boot_policy || !size) return EFI_INVALID_PARAMETER;
  efi_uintn data_size = efi_uintn(driver->data.size());
  // A separate announced size lets a test imitate a file that grows between query and load. With
  // 1000 bytes of data and 600 announced, the query answers 600. A load with a 600-byte buffer
  // then passes the first test, and the second one refuses it and reports 1000.
  efi_uintn announced = driver->announced_size ? driver->announced_size : data_size;
  // A null buffer or one below the announced size counts as the size query. The size is written
  // whatever size_status says.
  if (!buffer || *size < announced) {
    *size = announced;
    return driver->size_status;
  }
  // Tested after the size query, so a test can let the query go normally and make just the load
  // fail.
  if (driver->load_status != EFI_SUCCESS) return driver->load_status;
  if (*size < data_size) {
    *size = data_size;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, driver->data.data(), driver->data.size());
  *size = efi_uintn(driver->data.size());
  return EFI_SUCCESS;
}

// --- files ---

struct fake_file {
  efi_file_protocol protocol{};  // first, so that the interface is the record
  fake_volume *volume;
  std::u16string name;  // empty for the root
  uint64_t position = 0;
};

fake_file *file_of(efi_file_protocol *self) { return reinterpret_cast<fake_file *>(self); }

// Declared early because file_open calls it, while its body needs the addresses of the file
// functions.
efi_file_protocol *new_file(fake_volume *volume, const std::u16string &name);

efi_status EFIAPI file_open(efi_file_protocol *self, efi_file_protocol **out, const efi_char16 *name,
                            uint64_t mode, uint64_t attributes) {
  detail::note_call("File.Open");
  fake_file *dir = file_of(self);
  std::u16string text(reinterpret_cast<const char16_t *>(name));
  // Recorded as given and before any check, so refused and missing names appear in the list too.
  dir->volume->opened.push_back(text);
  // Only the root, whose name is empty, can open files, and only for reading without attributes.
  if (!dir->name.empty() || mode != EFI_FILE_MODE_READ || attributes != 0) return EFI_INVALID_PARAMETER;
  // Leading backslashes are stripped to fit the map's keys, so \dir\a and dir\a find the same
  // entry.
  std::u16string key = text;
  while (!key.empty() && key[0] == u'\\') key.erase(0, 1);
  if (!dir->volume->files.count(key)) return EFI_NOT_FOUND;
  *out = new_file(dir->volume, key);
  return EFI_SUCCESS;
}

efi_status EFIAPI file_close(efi_file_protocol *self) {
  detail::note_call("File.Close");
  fake_file *file = file_of(self);
  // The count has to change before the delete, since the volume is reached through the record. The
  // caller's interface pointer is dead afterwards.
  file->volume->open_handles--;
  delete file;
  return EFI_SUCCESS;
}

efi_status EFIAPI file_read(efi_file_protocol *self, efi_uintn *size, void *buffer) {
  detail::note_call("File.Read");
  fake_file *file = file_of(self);
  fake_volume *volume = file->volume;
  // The requested size is logged before the injected status is returned, so tests see failed reads
  // as well.
  volume->read_requests.push_back(*size);
  if (volume->read_status != EFI_SUCCESS) return volume->read_status;
  const std::vector<uint8_t> &data = volume->files.at(file->name);
  // Bounding the position by the size keeps the unsigned subtraction from wrapping. At the end of
  // the file nothing is left, and the read succeeds with a count of 0.
  uint64_t left = data.size() - std::min<uint64_t>(file->position, data.size());
  // With reads_return_nothing set, the read still succeeds but delivers 0 bytes and does not move
  // the position, which exercises callers that loop until they have enough.
  efi_uintn count = volume->reads_return_nothing ? 0 : efi_uintn(std::min<uint64_t>(left, *size));
  memcpy(buffer, data.data() + file->position, count);
  file->position += count;
  *size = count;
  return EFI_SUCCESS;
}

efi_status EFIAPI file_get_info(efi_file_protocol *self, const efi_guid *type, efi_uintn *size,
                                void *buffer) {
  detail::note_call("File.GetInfo");
  fake_file *file = file_of(self);
  fake_volume *volume = file->volume;
  if (volume->get_info_status != EFI_SUCCESS) return volume->get_info_status;
  if (!efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  // The terminator counts as a unit. For a name of three characters the structure needs 8 bytes
  // beyond the offset of FileName.
  size_t name_units = file->name.size() + 1;
  efi_uintn needed = efi_uintn(offsetof(efi_file_info, FileName) + 2 * name_units);
  // Callers may ask with a size of 0 first: they get the needed size here and can retry with a
  // buffer that large.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  efi_file_info *info = static_cast<efi_file_info *>(buffer);
  // Clears the fixed fields, so those not set below, such as the times, read as zero.
  memset(info, 0, offsetof(efi_file_info, FileName));
  info->Size = needed;
  // An override makes the reported size differ from what file_read delivers, for testing callers
  // that trust FileSize.
  auto over = volume->size_override.find(file->name);
  info->FileSize = over != volume->size_override.end() ? over->second : volume->files.at(file->name).size();
  info->PhysicalSize = info->FileSize;
  memcpy(info->FileName, file->name.c_str(), 2 * name_units);
  *size = needed;
  return EFI_SUCCESS;
}

// The argument types are deduced from the member the function is assigned to, so one body serves
// several signatures.
template <typename... Args>
efi_status EFIAPI file_unsupported(Args...) {
  detail::note_call("File (unsupported)");
  return EFI_UNSUPPORTED;
}

efi_file_protocol *new_file(fake_volume *volume, const std::u16string &name) {
  fake_file *file = new fake_file;
  file->volume = volume;
  file->name = name;
  efi_file_protocol &p = file->protocol;
  p.Revision = 0x10000;
  p.Open = file_open;
  p.Close = file_close;
  // Deleting shares the close function: it releases the handle and leaves the volume's entry in
  // place.
  p.Delete = file_close;
  p.Read = file_read;
  p.Write = file_unsupported;
  p.GetPosition = file_unsupported;
  p.SetPosition = file_unsupported;
  p.GetInfo = file_get_info;
  p.SetInfo = file_unsupported;
  p.Flush = file_unsupported;
  // Paired with the decrement in file_close. The root from open_volume counts too, so a value
  // above 0 at the end of a test shows a handle left open.
  volume->open_handles++;
  return &p;
}

efi_status EFIAPI open_volume(efi_simple_file_system *self, efi_file_protocol **root) {
  detail::note_call("SimpleFileSystem.OpenVolume");
  fake_volume *volume = reinterpret_cast<fake_volume *>(self);
  if (volume->open_volume_status != EFI_SUCCESS) return volume->open_volume_status;
  *root = new_file(volume, u"");
  return EFI_SUCCESS;
}

// --- text to device path ---

fake_text_to_path *text_proto;

efi_device_path *EFIAPI convert_text_to_path(const efi_char16 *text) {
  detail::note_call("DevicePathFromText.ConvertTextToDevicePath");
  std::u16string key(reinterpret_cast<const char16_t *>(text));
  text_proto->converted.push_back(key);
  auto it = text_proto->paths.find(key);
  // The fallback also adds an end node, so both cases give a complete path provided the test's own
  // bytes include one.
  device_path_bytes bytes = it != text_proto->paths.end() ? it->second : file_path_node(key) + end_node();
  void *copy;
  // The result comes from the pool because the caller owns it and releases it with FreePool. A
  // failed allocation is reported as a null path.
  if (system_table()->BootServices->AllocatePool(EfiBootServicesData, efi_uintn(bytes.size()), &copy) !=
      EFI_SUCCESS)
    return nullptr;
  memcpy(copy, bytes.data(), bytes.size());
  return static_cast<efi_device_path *>(copy);
}

}  // namespace

fake_load_file2::fake_load_file2(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
  protocol.LoadFile = load_file;
  // Built once here and referred to by address from install on, so path must not be changed after
  // installing.
  path = vendor_media_node(VARNU_EFI_INITRD_MEDIA_GUID) + end_node();
}

void fake_load_file2::install() {
  handle = new_handle();
  // Path and protocol go on the same handle, since LocateDevicePath considers handles that have
  // both.
  install_device_path(handle, path);
  install_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &protocol);
}

fake_volume::fake_volume() {
  protocol.Revision = 0x10000;
  protocol.OpenVolume = open_volume;
}

void fake_volume::install(efi_handle on, const device_path_bytes *path) {
  handle = on ? on : new_handle();
  // Without a path the volume can still be found by its protocol, but LocateDevicePath finds it
  // only if the handle already has a path.
  if (path) install_device_path(handle, *path);
  install_protocol(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &protocol);
}

fake_text_to_path::fake_text_to_path() {
  protocol.ConvertTextToDevicePath = convert_text_to_path;
  protocol.ConvertTextToDeviceNode = convert_text_to_path;
}

void fake_text_to_path::install() {
  // The conversion functions receive no self pointer, so they reach the record through this
  // global. The record installed last serves the calls and must outlive them.
  text_proto = this;
  install_protocol(new_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &protocol);
}

}  // namespace fake_uefi
