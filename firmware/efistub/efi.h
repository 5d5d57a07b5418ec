// Core UEFI types for the 32-bit firmware boot stub: status codes, tables,
// boot and runtime services, memory descriptors, the loaded image, the text
// console and device paths. Layouts follow UEFI's IA-32 binding: pointers
// and UINTN are 32 bits, 64-bit members are
// naturally aligned, calls use the C convention (cdecl).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "efi_config_table.h"  // efi_guid
#include "efi_memory.h"        // memory types, attributes, descriptors

// Describes the firmware's tables as structs of function pointers, so that the stub can call the
// firmware directly. The way in is stub_systab, which leads to the boot and runtime services, the
// console and the configuration tables; the two accessors at the end follow it. Only its position
// ties a member to its firmware function, so the static_asserts pin table sizes and chosen offsets
// and stop the build when one shifts. Once ExitBootServices succeeds, the boot services are gone
// and only the runtime services may be called.
#define EFIAPI __attribute__((cdecl))

typedef uint32_t efi_status;
// Follows the pointer width, so sizes, counts and map keys take 4 bytes, while the two address
// types below stay at 8. An efi_physical_addr passed by value therefore fills two stack words.
typedef uint32_t efi_uintn;
typedef uint64_t efi_physical_addr;
typedef uint64_t efi_virtual_addr;
typedef void *efi_handle;
typedef void *efi_event;
// char16_t has the 2-byte units the firmware expects whatever the width of wchar_t, so u""
// literals can be passed as they are.
typedef char16_t efi_char16;
typedef uint32_t efi_tpl;

// The top bit of the 32-bit status marks an error and the low bits number it: EFI_BUFFER_TOO_SMALL
// is 0x80000005. 64-bit firmware uses bit 63 instead, so these values hold for this binding alone.
constexpr efi_status efi_error_bit = 0x80000000u;
constexpr efi_status EFI_SUCCESS = 0;
constexpr efi_status EFI_LOAD_ERROR = efi_error_bit | 1;
constexpr efi_status EFI_INVALID_PARAMETER = efi_error_bit | 2;
constexpr efi_status EFI_UNSUPPORTED = efi_error_bit | 3;
constexpr efi_status EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
// Often an expected answer: GetMemoryMap and GetVariable return it with the needed size stored in
// their size argument, and the caller tries again with a larger buffer.
constexpr efi_status EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
constexpr efi_status EFI_NOT_READY = efi_error_bit | 6;
constexpr efi_status EFI_DEVICE_ERROR = efi_error_bit | 7;
constexpr efi_status EFI_WRITE_PROTECTED = efi_error_bit | 8;
constexpr efi_status EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
constexpr efi_status EFI_VOLUME_CORRUPTED = efi_error_bit | 10;
constexpr efi_status EFI_NOT_FOUND = efi_error_bit | 14;
constexpr efi_status EFI_ACCESS_DENIED = efi_error_bit | 15;
constexpr efi_status EFI_TIMEOUT = efi_error_bit | 18;
constexpr efi_status EFI_ABORTED = efi_error_bit | 21;
constexpr efi_status EFI_SECURITY_VIOLATION = efi_error_bit | 26;
constexpr efi_status EFI_END_OF_FILE = efi_error_bit | 31;

// Tests only the top bit, so warnings, which are nonzero with that bit clear, do not count as
// failures. A comparison with EFI_SUCCESS would reject them.
inline bool efi_failed(efi_status status) { return (status & efi_error_bit) != 0; }

// A GUID written the way UEFI prints it, laid out in the
// firmware's byte order (first three fields little-endian).
constexpr efi_guid efi_make_guid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2,
                                 uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
  // Taking the bytes out by shifts fixes their order: 0x5b1b31a1 becomes a1 31 1b 5b and 0x9562
  // becomes 62 95, while the last eight bytes keep their printed order.
  return efi_guid{{uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b),
                   uint8_t(b >> 8), uint8_t(c), uint8_t(c >> 8), d0, d1, d2, d3, d4, d5, d6, d7}};
}

// Compares the stored bytes, which works because GUIDs from the firmware and from efi_make_guid
// share one layout.
inline bool efi_guid_equal(const efi_guid &a, const efi_guid &b) {
  for (int i = 0; i < 16; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}

// Looking up this GUID on an image's handle yields its efi_loaded_image.
constexpr efi_guid EFI_LOADED_IMAGE_PROTOCOL_GUID =
    efi_make_guid(0x5b1b31a1, 0x9562, 0x11d2, 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b);
constexpr efi_guid EFI_DEVICE_PATH_PROTOCOL_GUID =
    efi_make_guid(0x09576e91, 0x6d3f, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b);
// Unlike the protocol GUIDs around it, this one is matched against VendorGuid in the system
// table's configuration tables, not passed to HandleProtocol or LocateProtocol.
constexpr efi_guid DXE_SERVICES_TABLE_GUID =
    efi_make_guid(0x05ad34ba, 0x6f02, 0x4214, 0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9);
// Firmware need not offer this protocol, so a caller has to accept EFI_NOT_FOUND as a normal
// answer.
constexpr efi_guid EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID =
    efi_make_guid(0xf4560cf6, 0x40ec, 0x4b4a, 0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89);
// The vendor argument of GetVariable and SetVariable for variables that UEFI itself defines, such
// as SecureBoot.
constexpr efi_guid EFI_GLOBAL_VARIABLE_GUID =
    efi_make_guid(0x8be4df61, 0x93ca, 0x11d2, 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c);

// Signatures read as little-endian 64-bit words.
constexpr uint64_t efi_signature64(const char (&text)[9]) {
  uint64_t value = 0;
  // Starts at the last character so that the first ends up in the lowest byte: BOOTSERV gives
  // 0x56524553544F4F42, just what a little-endian load of those eight bytes returns. The cast
  // keeps a negative char from setting the bits above its own byte.
  for (int i = 7; i >= 0; --i) value = value << 8 | uint8_t(text[i]);
  return value;
}
constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = efi_signature64("IBI SYST");
constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = efi_signature64("BOOTSERV");
constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = efi_signature64("RUNTSERV");
constexpr uint64_t DXE_SERVICES_SIGNATURE = efi_signature64("DXE_SERV");

// Decides what AllocatePages reads from *memory on entry: nothing, the highest address the block
// may reach, or the exact start wanted. The fixed 32-bit base matches that function's uint32_t
// parameter.
enum efi_allocate_type : uint32_t {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

// Selects which arguments of LocateHandle count: AllHandles ignores both protocol and search_key,
// ByRegisterNotify uses the key from RegisterProtocolNotify, and ByProtocol uses the GUID.
enum efi_locate_search_type : uint32_t {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

// SetTimer counts in units of 100 ns, so one second is 10000000. A relative timer fires once, a
// periodic one repeats until it is cancelled.
enum efi_timer_delay : uint32_t {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

// Combined with a notify bit when a callback is wanted: EVT_TIMER | EVT_NOTIFY_SIGNAL, 0x80000200,
// queues the callback when the timer fires. The two notify bits exclude each other.
constexpr uint32_t EVT_TIMER = 0x80000000u;
constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100u;
constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200u;

// The bits add up: 0x7 is a variable that survives a reset and can be read both before and after
// ExitBootServices. Runtime access is valid only together with boot service access.
constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

struct efi_table_header {
  // The i386 ABI aligns a 64-bit member to 4 bytes by default; alignas raises this to the
  // firmware's 8, and the tables that begin with this header inherit it.
  alignas(8) uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  // Covers HeaderSize bytes, the whole table and not just this header, and is computed with this
  // field taken as 0. Replacing a function pointer in a table therefore calls for a new checksum.
  uint32_t CRC32;
  uint32_t Reserved;
};
static_assert(sizeof(efi_table_header) == 24);

struct efi_device_path {
  uint8_t Type;
  uint8_t SubType;
  // Little-endian size of the whole node, these 4 bytes included, so the next node starts
  // Length[0] | Length[1] << 8 bytes further on. Two single bytes keep the struct's alignment at
  // 1, as nodes are packed without padding.
  uint8_t Length[2];
};
constexpr uint8_t EFI_DEV_PATH_MEDIA = 0x04;
constexpr uint8_t EFI_DEV_PATH_MEDIA_VENDOR = 0x03;
constexpr uint8_t EFI_DEV_PATH_END = 0x7f;
// A walk along a path stops at type 0x7f with this subtype; an end node with subtype 0x01 only
// separates two instances.
constexpr uint8_t EFI_DEV_PATH_END_ENTIRE = 0xff;

struct efi_input_key {
  uint16_t ScanCode;
  // Zero for a key without a character, such as an arrow key; ScanCode then tells which key it
  // was.
  efi_char16 UnicodeChar;
};

// Declared ahead because the function types take a pointer to the struct that holds them. Callers
// pass that same struct as self.
struct efi_simple_text_input;
typedef efi_status(EFIAPI *efi_input_reset_fn)(efi_simple_text_input *self, bool extended_verification);
typedef efi_status(EFIAPI *efi_input_read_key_fn)(efi_simple_text_input *self, efi_input_key *key);
struct efi_simple_text_input {
  efi_input_reset_fn Reset;
  efi_input_read_key_fn ReadKeyStroke;
  // Meant for WaitForEvent, since ReadKeyStroke does not wait: it returns EFI_NOT_READY when no
  // key is pending.
  efi_event WaitForKey;
};
static_assert(sizeof(efi_simple_text_input) == 12);

struct efi_simple_text_output;
typedef efi_status(EFIAPI *efi_text_reset_fn)(efi_simple_text_output *self, bool extended_verification);
// The text ends at a zero unit. A new line takes both \r and \n, as a line feed alone leaves the
// column unchanged.
typedef efi_status(EFIAPI *efi_text_string_fn)(efi_simple_text_output *self, const efi_char16 *text);
typedef efi_status(EFIAPI *efi_text_query_mode_fn)(efi_simple_text_output *self, efi_uintn mode,
                                                   efi_uintn *cols, efi_uintn *rows);
typedef efi_status(EFIAPI *efi_text_uintn_fn)(efi_simple_text_output *self, efi_uintn value);
typedef efi_status(EFIAPI *efi_text_clear_fn)(efi_simple_text_output *self);
typedef efi_status(EFIAPI *efi_text_cursor_fn)(efi_simple_text_output *self, efi_uintn col, efi_uintn row);
typedef efi_status(EFIAPI *efi_text_enable_cursor_fn)(efi_simple_text_output *self, bool visible);
struct efi_simple_text_output {
  efi_text_reset_fn Reset;
  efi_text_string_fn OutputString;
  efi_text_string_fn TestString;
  efi_text_query_mode_fn QueryMode;
  efi_text_uintn_fn SetMode;
  efi_text_uintn_fn SetAttribute;
  efi_text_clear_fn ClearScreen;
  efi_text_cursor_fn SetCursorPosition;
  efi_text_enable_cursor_fn EnableCursor;
  // Untyped, but its 4 bytes still count towards the 40 asserted below.
  void *Mode;
};
static_assert(offsetof(efi_simple_text_output, OutputString) == 4);
static_assert(sizeof(efi_simple_text_output) == 40);

// Runs at the notify_tpl given to CreateEvent and receives the context pointer passed there, which
// must therefore outlive the event.
typedef void(EFIAPI *efi_event_notify_fn)(efi_event event, void *context);

// Boot services, in table order.
typedef efi_tpl(EFIAPI *efi_raise_tpl_fn)(efi_tpl tpl);
typedef void(EFIAPI *efi_restore_tpl_fn)(efi_tpl tpl);
// Counts in 4096-byte pages, so a byte size must be rounded up first: 5000 bytes need 2 pages. The
// result replaces *memory.
typedef efi_status(EFIAPI *efi_allocate_pages_fn)(uint32_t type, uint32_t memory_type, efi_uintn pages,
                                                  efi_physical_addr *memory);
typedef efi_status(EFIAPI *efi_free_pages_fn)(efi_physical_addr memory, efi_uintn pages);
// map_size is in bytes and goes both ways. Step through the map by the returned descriptor_size,
// not by sizeof, because firmware may use longer descriptors. Allocating the buffer can itself add
// entries, so leave some spare room.
typedef efi_status(EFIAPI *efi_get_memory_map_fn)(efi_uintn *map_size, efi_memory_descriptor *map,
                                                  efi_uintn *map_key, efi_uintn *descriptor_size,
                                                  uint32_t *descriptor_version);
typedef efi_status(EFIAPI *efi_allocate_pool_fn)(uint32_t pool_type, efi_uintn size, void **buffer);
typedef efi_status(EFIAPI *efi_free_pool_fn)(void *buffer);
typedef efi_status(EFIAPI *efi_create_event_fn)(uint32_t type, efi_tpl notify_tpl, efi_event_notify_fn notify,
                                                void *context, efi_event *event);
typedef efi_status(EFIAPI *efi_set_timer_fn)(efi_event event, uint32_t type, uint64_t trigger_time);
typedef efi_status(EFIAPI *efi_wait_for_event_fn)(efi_uintn count, efi_event *events, efi_uintn *index);
typedef efi_status(EFIAPI *efi_event_fn)(efi_event event);
typedef efi_status(EFIAPI *efi_install_protocol_fn)(efi_handle *handle, const efi_guid *protocol,
                                                    uint32_t interface_type, void *interface);
typedef efi_status(EFIAPI *efi_reinstall_protocol_fn)(efi_handle handle, const efi_guid *protocol,
                                                      void *old_interface, void *new_interface);
typedef efi_status(EFIAPI *efi_uninstall_protocol_fn)(efi_handle handle, const efi_guid *protocol,
                                                      void *interface);
typedef efi_status(EFIAPI *efi_handle_protocol_fn)(efi_handle handle, const efi_guid *protocol,
                                                   void **interface);
typedef efi_status(EFIAPI *efi_register_protocol_notify_fn)(const efi_guid *protocol, efi_event event,
                                                            void **registration);
// buffer_size is in bytes, not handles: 3 handles need 12. LocateHandleBuffer below returns a
// count instead and allocates the array, which the caller releases with FreePool.
typedef efi_status(EFIAPI *efi_locate_handle_fn)(uint32_t search_type, const efi_guid *protocol,
                                                 void *search_key, efi_uintn *buffer_size,
                                                 efi_handle *buffer);
// Moves *device_path forward to the part that the found device does not cover, so pass a copy if
// the start is still needed.
typedef efi_status(EFIAPI *efi_locate_device_path_fn)(const efi_guid *protocol, efi_device_path **device_path,
                                                      efi_handle *device);
typedef efi_status(EFIAPI *efi_install_config_table_fn)(const efi_guid *guid, void *table);
typedef efi_status(EFIAPI *efi_load_image_fn)(bool boot_policy, efi_handle parent, efi_device_path *path,
                                              void *source, efi_uintn source_size, efi_handle *image);
typedef efi_status(EFIAPI *efi_start_image_fn)(efi_handle image, efi_uintn *exit_data_size,
                                               efi_char16 **exit_data);
typedef efi_status(EFIAPI *efi_exit_fn)(efi_handle image, efi_status status, efi_uintn exit_data_size,
                                        efi_char16 *exit_data);
typedef efi_status(EFIAPI *efi_unload_image_fn)(efi_handle image);
// map_key must come from the latest GetMemoryMap. An allocation in between makes it stale and the
// call fails with EFI_INVALID_PARAMETER; the caller then has to fetch the map again and retry.
typedef efi_status(EFIAPI *efi_exit_boot_services_fn)(efi_handle image, efi_uintn map_key);
typedef efi_status(EFIAPI *efi_get_next_count_fn)(uint64_t *count);
typedef efi_status(EFIAPI *efi_stall_fn)(efi_uintn microseconds);
// The timeout is in seconds, and 0 turns the watchdog off.
typedef efi_status(EFIAPI *efi_set_watchdog_fn)(efi_uintn timeout, uint64_t code, efi_uintn data_size,
                                                efi_char16 *data);
typedef efi_status(EFIAPI *efi_connect_controller_fn)(efi_handle controller, efi_handle *drivers,
                                                      efi_device_path *remaining, bool recursive);
typedef efi_status(EFIAPI *efi_disconnect_controller_fn)(efi_handle controller, efi_handle driver,
                                                         efi_handle child);
typedef efi_status(EFIAPI *efi_open_protocol_fn)(efi_handle handle, const efi_guid *protocol,
                                                 void **interface, efi_handle agent, efi_handle controller,
                                                 uint32_t attributes);
typedef efi_status(EFIAPI *efi_close_protocol_fn)(efi_handle handle, const efi_guid *protocol,
                                                  efi_handle agent, efi_handle controller);
typedef efi_status(EFIAPI *efi_open_protocol_info_fn)(efi_handle handle, const efi_guid *protocol,
                                                      void **entries, efi_uintn *count);
typedef efi_status(EFIAPI *efi_protocols_per_handle_fn)(efi_handle handle, efi_guid ***protocols,
                                                        efi_uintn *count);
typedef efi_status(EFIAPI *efi_locate_handle_buffer_fn)(uint32_t search_type, const efi_guid *protocol,
                                                        void *search_key, efi_uintn *count,
                                                        efi_handle **buffer);
typedef efi_status(EFIAPI *efi_locate_protocol_fn)(const efi_guid *protocol, void *registration,
                                                   void **interface);
// Takes pairs of GUID pointer and interface pointer, ended by a null pointer in place of a GUID.
// The compiler cannot check them, so each must be passed as a real pointer.
typedef efi_status(EFIAPI *efi_multiple_protocols_fn)(efi_handle *handle, ...);
typedef efi_status(EFIAPI *efi_calculate_crc32_fn)(const void *data, efi_uintn size, uint32_t *crc);
// Source and destination may overlap, as with memmove.
typedef void(EFIAPI *efi_copy_mem_fn)(void *destination, const void *source, efi_uintn length);
typedef void(EFIAPI *efi_set_mem_fn)(void *buffer, efi_uintn size, uint8_t value);
typedef efi_status(EFIAPI *efi_create_event_ex_fn)(uint32_t type, efi_tpl notify_tpl,
                                                   efi_event_notify_fn notify, const void *context,
                                                   const efi_guid *group, efi_event *event);

// After the 24-byte header each entry takes 4 bytes, so AllocatePages, the third, lies at 24 + 2 *
// 4 = 32. The 44 entries end at 200. Members may not be reordered or left out, even those the stub
// does not call.
struct efi_boot_services {
  efi_table_header Hdr;
  efi_raise_tpl_fn RaiseTPL;
  efi_restore_tpl_fn RestoreTPL;
  efi_allocate_pages_fn AllocatePages;
  efi_free_pages_fn FreePages;
  efi_get_memory_map_fn GetMemoryMap;
  efi_allocate_pool_fn AllocatePool;
  efi_free_pool_fn FreePool;
  efi_create_event_fn CreateEvent;
  efi_set_timer_fn SetTimer;
  efi_wait_for_event_fn WaitForEvent;
  efi_event_fn SignalEvent;
  efi_event_fn CloseEvent;
  efi_event_fn CheckEvent;
  efi_install_protocol_fn InstallProtocolInterface;
  efi_reinstall_protocol_fn ReinstallProtocolInterface;
  efi_uninstall_protocol_fn UninstallProtocolInterface;
  efi_handle_protocol_fn HandleProtocol;
  // Holds a slot in the table; without it RegisterProtocolNotify and everything after it would sit
  // 4 bytes too low.
  void *Reserved;
  efi_register_protocol_notify_fn RegisterProtocolNotify;
  efi_locate_handle_fn LocateHandle;
  efi_locate_device_path_fn LocateDevicePath;
  efi_install_config_table_fn InstallConfigurationTable;
  efi_load_image_fn LoadImage;
  efi_start_image_fn StartImage;
  efi_exit_fn Exit;
  efi_unload_image_fn UnloadImage;
  efi_exit_boot_services_fn ExitBootServices;
  efi_get_next_count_fn GetNextMonotonicCount;
  efi_stall_fn Stall;
  efi_set_watchdog_fn SetWatchdogTimer;
  efi_connect_controller_fn ConnectController;
  efi_disconnect_controller_fn DisconnectController;
  efi_open_protocol_fn OpenProtocol;
  efi_close_protocol_fn CloseProtocol;
  efi_open_protocol_info_fn OpenProtocolInformation;
  efi_protocols_per_handle_fn ProtocolsPerHandle;
  efi_locate_handle_buffer_fn LocateHandleBuffer;
  efi_locate_protocol_fn LocateProtocol;
  efi_multiple_protocols_fn InstallMultipleProtocolInterfaces;
  efi_multiple_protocols_fn UninstallMultipleProtocolInterfaces;
  efi_calculate_crc32_fn CalculateCrc32;
  efi_copy_mem_fn CopyMem;
  efi_set_mem_fn SetMem;
  efi_create_event_ex_fn CreateEventEx;
};
static_assert(offsetof(efi_boot_services, AllocatePages) == 32);
static_assert(offsetof(efi_boot_services, HandleProtocol) == 88);
static_assert(offsetof(efi_boot_services, InstallConfigurationTable) == 108);
static_assert(offsetof(efi_boot_services, Exit) == 120);
static_assert(offsetof(efi_boot_services, ExitBootServices) == 128);
static_assert(offsetof(efi_boot_services, DisconnectController) == 148);
static_assert(offsetof(efi_boot_services, LocateHandleBuffer) == 168);
static_assert(offsetof(efi_boot_services, LocateProtocol) == 172);
static_assert(sizeof(efi_boot_services) == 200);

// The pad bytes put Nanosecond at offset 8 and bring the total to 16 bytes without hidden padding.
// TimeZone is signed, since it gives an offset in minutes from UTC.
struct efi_time {
  uint16_t Year;
  uint8_t Month, Day, Hour, Minute, Second, Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight, Pad2;
};

typedef efi_status(EFIAPI *efi_get_time_fn)(efi_time *time, void *capabilities);
typedef efi_status(EFIAPI *efi_set_time_fn)(efi_time *time);
typedef efi_status(EFIAPI *efi_get_wakeup_time_fn)(bool *enabled, bool *pending, efi_time *time);
typedef efi_status(EFIAPI *efi_set_wakeup_time_fn)(bool enable, efi_time *time);
// Valid only after ExitBootServices, and only once. From then on the runtime services have to be
// called at their new virtual addresses.
typedef efi_status(EFIAPI *efi_set_virtual_map_fn)(efi_uintn map_size, efi_uintn descriptor_size,
                                                   uint32_t descriptor_version, efi_memory_descriptor *map);
typedef efi_status(EFIAPI *efi_convert_pointer_fn)(efi_uintn debug_disposition, void **address);
// data_size holds the buffer's capacity in bytes on entry and the variable's size on return.
typedef efi_status(EFIAPI *efi_get_variable_fn)(const efi_char16 *name, const efi_guid *vendor,
                                                uint32_t *attributes, efi_uintn *data_size, void *data);
typedef efi_status(EFIAPI *efi_get_next_variable_fn)(efi_uintn *name_size, efi_char16 *name,
                                                     efi_guid *vendor);
// A data_size of 0 deletes the variable, unless the attributes ask for an append. Name and vendor
// together identify it, so the same name under another GUID is a different variable.
typedef efi_status(EFIAPI *efi_set_variable_fn)(const efi_char16 *name, const efi_guid *vendor,
                                                uint32_t attributes, efi_uintn data_size, const void *data);
typedef efi_status(EFIAPI *efi_get_next_high_count_fn)(uint32_t *high_count);
typedef void(EFIAPI *efi_reset_system_fn)(uint32_t reset_type, efi_status status, efi_uintn data_size,
                                          void *data);
typedef efi_status(EFIAPI *efi_update_capsule_fn)(void **capsules, efi_uintn count,
                                                  efi_physical_addr scatter_gather);
typedef efi_status(EFIAPI *efi_query_capsule_fn)(void **capsules, efi_uintn count, uint64_t *max_size,
                                                 uint32_t *reset_type);
typedef efi_status(EFIAPI *efi_query_variable_info_fn)(uint32_t attributes, uint64_t *storage_size,
                                                       uint64_t *remaining_size, uint64_t *max_variable_size);

// Remains callable after ExitBootServices, unlike the boot services. Its 14 entries follow the
// 24-byte header and end at 80.
struct efi_runtime_services {
  efi_table_header Hdr;
  efi_get_time_fn GetTime;
  efi_set_time_fn SetTime;
  efi_get_wakeup_time_fn GetWakeupTime;
  efi_set_wakeup_time_fn SetWakeupTime;
  efi_set_virtual_map_fn SetVirtualAddressMap;
  efi_convert_pointer_fn ConvertPointer;
  efi_get_variable_fn GetVariable;
  efi_get_next_variable_fn GetNextVariableName;
  efi_set_variable_fn SetVariable;
  efi_get_next_high_count_fn GetNextHighMonotonicCount;
  efi_reset_system_fn ResetSystem;
  efi_update_capsule_fn UpdateCapsule;
  efi_query_capsule_fn QueryCapsuleCapabilities;
  efi_query_variable_info_fn QueryVariableInfo;
};
static_assert(offsetof(efi_runtime_services, GetVariable) == 48);
static_assert(offsetof(efi_runtime_services, SetVariable) == 56);
static_assert(sizeof(efi_runtime_services) == 80);

// The array has a stride of 20 bytes, the 16 of the GUID plus a pointer; a GUID type with 8-byte
// alignment would stretch it to 24 and break the walk.
struct efi_configuration_table {
  efi_guid VendorGuid;
  void *VendorTable;
};
static_assert(sizeof(efi_configuration_table) == 20);

struct efi_system_table {
  efi_table_header Hdr;
  efi_char16 *FirmwareVendor;
  uint32_t FirmwareRevision;
  efi_handle ConsoleInHandle;
  efi_simple_text_input *ConIn;
  efi_handle ConsoleOutHandle;
  efi_simple_text_output *ConOut;
  efi_handle StandardErrorHandle;
  efi_simple_text_output *StdErr;
  efi_runtime_services *RuntimeServices;
  efi_boot_services *BootServices;
  // Number of elements in ConfigurationTable, not bytes; it bounds a search for a VendorGuid.
  efi_uintn NumberOfTableEntries;
  efi_configuration_table *ConfigurationTable;
};
static_assert(offsetof(efi_system_table, FirmwareVendor) == 24);
static_assert(offsetof(efi_system_table, ConOut) == 44);
static_assert(offsetof(efi_system_table, BootServices) == 60);
static_assert(offsetof(efi_system_table, ConfigurationTable) == 68);
static_assert(sizeof(efi_system_table) == 72);

typedef efi_status(EFIAPI *efi_image_unload_fn)(efi_handle image);

// Tells an image where it was loaded, from which device and with which options.
struct efi_loaded_image {
  uint32_t Revision;
  efi_handle ParentHandle;
  efi_system_table *SystemTable;
  efi_handle DeviceHandle;
  efi_device_path *FilePath;
  void *Reserved;
  // In bytes, so a command line of 2-byte characters has half as many. Use it to bound reads of
  // LoadOptions, which need not end in a zero.
  uint32_t LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
  // ImageBase ends at offset 36, so the alignment adds 4 bytes of padding to reach 40. Without it
  // this field and the ones after it would be read 4 bytes too early.
  alignas(8) uint64_t ImageSize;
  uint32_t ImageCodeType;
  uint32_t ImageDataType;
  efi_image_unload_fn Unload;
};
static_assert(offsetof(efi_loaded_image, LoadOptionsSize) == 24);
static_assert(offsetof(efi_loaded_image, ImageSize) == 40);
static_assert(offsetof(efi_loaded_image, Unload) == 56);

// The system table that every firmware call of the stub goes through.
extern efi_system_table *stub_systab;

// Reads the pointer anew on each call, so stub_systab must be set before the first use. The result
// must not be used once ExitBootServices has succeeded.
inline efi_boot_services *stub_boot_services() { return stub_systab->BootServices; }
// Needs stub_systab set as well, but the table it returns stays usable after ExitBootServices.
inline efi_runtime_services *stub_runtime_services() { return stub_systab->RuntimeServices; }
