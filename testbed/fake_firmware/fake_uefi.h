// A fake UEFI firmware for host tests of the boot stub. reset() builds a
// fresh firmware: system table, boot and runtime services, a memory map
// whose allocated pages are really mapped at their physical addresses in
// the (32-bit) test process, a protocol registry, configuration tables,
// variables and a captured console. Every service can be made to fail.
#pragma once
#include <stdint.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "efi.h"

namespace fake_uefi {

enum class service {
  allocate_pages,
  free_pages,
  get_memory_map,
  allocate_pool,
  free_pool,
  create_event,
  set_timer,
  wait_for_event,
  close_event,
  check_event,
  handle_protocol,
  locate_handle_buffer,
  locate_protocol,
  install_configuration_table,
  exit_boot_services,
  stall,
  disconnect_controller,
  get_variable,
  set_variable,
  output_string,
  read_key_stroke,
  count
};

// The image's Exit service ends the stub by throwing this.
struct image_exited {
  efi_handle image;
  efi_status status;
};

struct memory_region {
  uint32_t type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute = EFI_MEMORY_WB;
  bool operator==(const memory_region &) const = default;
};

// Default map: conventional memory from 1 MiB to 640 MiB, between reserved
// and firmware areas, all in a range the 32-bit test process leaves free.
void reset();

efi_system_table *system_table();
efi_handle image_handle();
efi_loaded_image *loaded_image();
// Sets the image's UTF-16 load options (no terminator added).
void set_load_options(const std::u16string &options);
void set_firmware_vendor(const std::u16string &vendor);
void set_revision(uint32_t revision);

// Fault injection: after `skip` successful calls, the next `times` calls of
// the service return status without doing anything.
void inject_fault(service which, efi_status status, unsigned skip = 0, unsigned times = 1);
unsigned calls(service which);
// The service's UEFI name, as calls_after_first_exit_call() gives it.
const char *service_name(service which);
// Firmware calls (boot services, console, protocols) made after
// ExitBootServices succeeded.
unsigned calls_after_exit();
bool boot_services_exited();
// Every firmware call made after the first ExitBootServices call (that one
// excluded), whatever it returned, by name ("FreePool", "ConOut.OutputString",
// "MemoryAttribute.ClearMemoryAttributes"), in call order.
const std::vector<std::string> &calls_after_first_exit_call();

// Memory.
void set_memory_map(const std::vector<memory_region> &map);
std::vector<memory_region> memory_map();
void set_descriptor_size(uint32_t size);
efi_uintn map_key();
unsigned pool_outstanding();
// Pages allocated by the stub and still allocated: start -> pages.
std::map<uint64_t, uint64_t> allocated_pages();

// What the firmware has handed out or holds installed: the stub's pages,
// the pools and the configuration tables (GUID bytes and table, in order).
struct resource_ledger {
  std::map<uint64_t, uint64_t> pages;
  std::set<void *> pools;
  std::vector<std::pair<std::array<uint8_t, 16>, void *>> tables;
  bool operator==(const resource_ledger &) const = default;
};
resource_ledger ledger();
std::string describe(const resource_ledger &ledger);

// Protocols.
efi_handle new_handle();
void install_protocol(efi_handle handle, const efi_guid &guid, void *interface);
void uninstall_protocol(efi_handle handle, const efi_guid &guid);
// Handles given to DisconnectController, in call order.
const std::vector<efi_handle> &disconnected();

// Configuration tables, as the system table lists them.
void add_config_table(const efi_guid &guid, void *table);
void *config_table(const efi_guid &guid);

// Variables.
void set_variable(const std::u16string &name, const efi_guid &vendor, uint32_t attributes,
                  const std::vector<uint8_t> &data);
bool has_variable(const std::u16string &name, const efi_guid &vendor);
std::vector<uint8_t> variable(const std::u16string &name, const efi_guid &vendor);

// The code point in UTF-8 at the end of out.
void append_utf8(std::string &out, uint32_t code_point);

// Console: the text OutputString received, as UTF-8 (CR kept), and the
// units of each call.
std::string console_text();
const std::vector<std::u16string> &console_calls();
void push_key(efi_input_key key);

// Time that Stall and timer waits let pass, in microseconds.
uint64_t elapsed_us();

}  // namespace fake_uefi
