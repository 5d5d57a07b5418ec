// Simple file system and file protocols, file information, and the
// conversion of text to a device path.
#pragma once
#include "efi.h"

// Declares the chain of firmware interfaces for reading a file from a volume. OpenVolume on a file
// system yields the root directory as an efi_file_protocol, whose Open yields a further handle of
// the same type. GetInfo with EFI_FILE_INFO_ID fills an efi_file_info, which tells the file's size
// before Read is called. The structures must match the firmware's 32-bit layout, and the asserts
// pin the offsets.
constexpr efi_guid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID =
    efi_make_guid(0x964e5b22, 0x6459, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b);
constexpr efi_guid EFI_FILE_INFO_ID =
    efi_make_guid(0x09576e92, 0x6d3f, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b);
constexpr efi_guid EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID =
    efi_make_guid(0x05c99a21, 0xc70f, 0x4ad2, 0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e);

constexpr uint64_t EFI_FILE_MODE_READ = 0x1;
constexpr uint8_t EFI_DEV_PATH_MEDIA_FILE_PATH = 0x04;

struct efi_file_protocol;
typedef efi_status(EFIAPI *efi_file_open_fn)(efi_file_protocol *self, efi_file_protocol **file,
                                             const efi_char16 *name, uint64_t mode, uint64_t attributes);
typedef efi_status(EFIAPI *efi_file_close_fn)(efi_file_protocol *self);
// The size goes in as the buffer's capacity in bytes and comes back as the count read, so it has
// to be set again before each call.
typedef efi_status(EFIAPI *efi_file_read_fn)(efi_file_protocol *self, efi_uintn *size, void *buffer);
typedef efi_status(EFIAPI *efi_file_write_fn)(efi_file_protocol *self, efi_uintn *size, const void *buffer);
typedef efi_status(EFIAPI *efi_file_get_position_fn)(efi_file_protocol *self, uint64_t *position);
typedef efi_status(EFIAPI *efi_file_set_position_fn)(efi_file_protocol *self, uint64_t position);
typedef efi_status(EFIAPI *efi_file_get_info_fn)(efi_file_protocol *self, const efi_guid *type,
                                                 efi_uintn *size, void *buffer);
typedef efi_status(EFIAPI *efi_file_set_info_fn)(efi_file_protocol *self, const efi_guid *type,
                                                 efi_uintn size, const void *buffer);
typedef efi_status(EFIAPI *efi_file_flush_fn)(efi_file_protocol *self);

struct efi_file_protocol {
  // Some 32-bit ABIs align a uint64_t member to only 4 bytes; alignas(8) keeps the 8-byte
  // alignment whichever applies.
  alignas(8) uint64_t Revision;
  efi_file_open_fn Open;
  efi_file_close_fn Close;
  efi_file_close_fn Delete;
  efi_file_read_fn Read;
  efi_file_write_fn Write;
  efi_file_get_position_fn GetPosition;
  efi_file_set_position_fn SetPosition;
  efi_file_get_info_fn GetInfo;
  efi_file_set_info_fn SetInfo;
  efi_file_flush_fn Flush;
};
static_assert(offsetof(efi_file_protocol, Open) == 8);
static_assert(offsetof(efi_file_protocol, Read) == 20);
static_assert(offsetof(efi_file_protocol, GetInfo) == 36);

struct efi_simple_file_system;
typedef efi_status(EFIAPI *efi_open_volume_fn)(efi_simple_file_system *self, efi_file_protocol **root);
struct efi_simple_file_system {
  alignas(8) uint64_t Revision;
  efi_open_volume_fn OpenVolume;
};
static_assert(offsetof(efi_simple_file_system, OpenVolume) == 8);

constexpr unsigned efi_file_name_units = 256;  // 255 and the NUL

// Three 8-byte sizes and three 16-byte times put Attribute at 72 and FileName at 80; 256 two-byte
// units then bring the total to 592. The name varies in length in the firmware's record, so one of
// more than 255 units does not fit here.
struct efi_file_info {
  alignas(8) uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  efi_time CreateTime;
  efi_time LastAccessTime;
  efi_time ModificationTime;
  uint64_t Attribute;
  efi_char16 FileName[efi_file_name_units];
};
static_assert(offsetof(efi_file_info, FileSize) == 8);
static_assert(offsetof(efi_file_info, FileName) == 80);
static_assert(sizeof(efi_file_info) == 592);

typedef efi_device_path *(EFIAPI *efi_text_to_device_node_fn)(const efi_char16 *text);
struct efi_device_path_from_text {
  efi_text_to_device_node_fn ConvertTextToDeviceNode;
  efi_text_to_device_node_fn ConvertTextToDevicePath;
};
