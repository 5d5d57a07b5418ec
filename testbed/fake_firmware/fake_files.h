// Fake sources of files: device paths on handles, a load-file-2 driver on
// the initial-RAM-disk media path, file-system volumes over in-memory
// trees, and the text-to-device-path protocol. Tests own these records.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "efi_file.h"
#include "efi_load_file2.h"

namespace fake_uefi {

using device_path_bytes = std::vector<uint8_t>;

device_path_bytes vendor_media_node(const efi_guid &guid);
device_path_bytes file_path_node(const std::u16string &path);
device_path_bytes device_node(uint8_t type, uint8_t subtype, std::vector<uint8_t> data = {});
device_path_bytes end_node();
device_path_bytes operator+(device_path_bytes a, const device_path_bytes &b);

// LocateDevicePath finds the handle whose device path is the longest
// prefix of the path asked about; the path bytes must outlive the test.
void install_device_path(efi_handle handle, const device_path_bytes &path);

struct fake_load_file2 {
  efi_load_file2 protocol{};  // first, so that the interface is the record
  std::vector<uint8_t> data;
  // The size query's answer when not 0 (else the data's size); the load
  // still gives the data.
  efi_uintn announced_size = 0;
  efi_status size_status = EFI_BUFFER_TOO_SMALL;  // answer to the size query
  efi_status load_status = EFI_SUCCESS;
  unsigned calls = 0;
  device_path_bytes path;
  efi_handle handle = nullptr;

  explicit fake_load_file2(std::vector<uint8_t> bytes);
  // On a new handle with the initial-RAM-disk vendor media path.
  void install();
};

struct fake_volume {
  efi_simple_file_system protocol{};  // first, so that the interface is the record
  // Paths from the root with '\\' separators and no leading one.
  std::map<std::u16string, std::vector<uint8_t>> files;
  std::map<std::u16string, uint64_t> size_override;  // FileSize that GetInfo reports
  efi_status open_volume_status = EFI_SUCCESS;
  efi_status get_info_status = EFI_SUCCESS;
  efi_status read_status = EFI_SUCCESS;
  bool reads_return_nothing = false;
  std::vector<std::u16string> opened;  // names given to Open, in call order
  std::vector<efi_uintn> read_requests;
  int open_handles = 0;  // volumes and files not yet closed
  efi_handle handle = nullptr;

  fake_volume();
  // On the handle given, or a new one; the handle's device path too when
  // one is given.
  void install(efi_handle on = nullptr, const device_path_bytes *path = nullptr);
};

// ConvertTextToDevicePath: a text set here converts to its bytes; any
// other to one file-path node of the text (which names no device).
struct fake_text_to_path {
  efi_device_path_from_text protocol{};
  std::map<std::u16string, device_path_bytes> paths;
  std::vector<std::u16string> converted;

  fake_text_to_path();
  void install();
};

}  // namespace fake_uefi
