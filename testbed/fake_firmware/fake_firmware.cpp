// The fake firmware's tables, protocol registry, configuration tables,
// fault injection and the image services.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>

#include "fake_internal.h"
#include "fake_pci.h"

namespace fake_uefi {
namespace {

// Skip is the number of calls let through first, times the number that then fail with the status.
// Zero times means no fault is active.
struct fault {
  unsigned skip = 0;
  unsigned times = 0;
  efi_status status = EFI_SUCCESS;
};

// One handle may own several entries. Lookups go through them in the order of installation.
struct protocol_entry {
  efi_handle handle;
  efi_guid guid;
  void *interface;
};

// Holds what the firmware's tables point to, so replacing this one object in reset() drops the
// handles, protocols, faults and counts of the previous test together.
struct firmware_state {
  efi_system_table systab{};
  efi_boot_services boot{};
  efi_runtime_services runtime{};
  // The system table points into this string's buffer, so the string has to live as long as the
  // table.
  std::u16string vendor;
  efi_loaded_image image{};
  efi_handle image_handle = nullptr;
  std::u16string load_options;
  // Adding at the end of a deque does not move the elements, so handles given out earlier stay
  // valid and distinct.
  std::deque<char> handles;  // addresses serve as handles
  std::vector<protocol_entry> protocols;
  std::vector<efi_configuration_table> config;
  std::vector<efi_handle> disconnected;
  // Indexed by the service enumerator, as are the counts below.
  fault faults[size_t(service::count)];
  unsigned counts[size_t(service::count)] = {};
  unsigned after_exit = 0;
  std::vector<std::string> after_first_exit_call;
  bool exit_called = false;
  bool exited = false;
};

// The order must follow the service enumeration, because faulted and service_name use the
// enumerator as index.
const char *const service_names[] = {
    "AllocatePages",
    "FreePages",
    "GetMemoryMap",
    "AllocatePool",
    "FreePool",
    "CreateEvent",
    "SetTimer",
    "WaitForEvent",
    "CloseEvent",
    "CheckEvent",
    "HandleProtocol",
    "LocateHandleBuffer",
    "LocateProtocol",
    "InstallConfigurationTable",
    "ExitBootServices",
    "Stall",
    "DisconnectController",
    "GetVariable",
    "SetVariable",
    "ConOut.OutputString",
    "ConIn.ReadKeyStroke",
};
// Catches a missing or surplus name when a service is added, but not two names in the wrong order.
static_assert(sizeof(service_names) / sizeof(service_names[0]) == size_t(service::count));

// Null until the first reset(), which therefore has to run before the other functions here.
firmware_state *state;

// Must follow each change to the list: growing the vector can move its storage, and the system
// table would keep the old address and count.
void sync_config_tables() {
  state->systab.NumberOfTableEntries = efi_uintn(state->config.size());
  state->systab.ConfigurationTable = state->config.empty() ? nullptr : state->config.data();
}

protocol_entry *find_protocol(efi_handle handle, const efi_guid *guid) {
  // A null handle matches any handle, which is how locate_protocol searches. The entry installed
  // first wins.
  for (auto &p : state->protocols)
    if ((handle == nullptr || p.handle == handle) && efi_guid_equal(p.guid, *guid)) return &p;
  return nullptr;
}

efi_status EFIAPI handle_protocol(efi_handle handle, const efi_guid *guid, void **interface) {
  efi_status status;
  if (detail::faulted(service::handle_protocol, &status)) return status;
  if (!guid || !interface) return EFI_INVALID_PARAMETER;
  protocol_entry *p = find_protocol(handle, guid);
  // The null test is needed because the lookup would treat a null handle as a wildcard and could
  // find an entry. On failure the output is cleared too.
  if (!p || !handle) {
    *interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  *interface = p->interface;
  return EFI_SUCCESS;
}

efi_status EFIAPI locate_protocol(const efi_guid *guid, void *, void **interface) {
  efi_status status;
  if (detail::faulted(service::locate_protocol, &status)) return status;
  if (!guid || !interface) return EFI_INVALID_PARAMETER;
  protocol_entry *p = find_protocol(nullptr, guid);
  *interface = p ? p->interface : nullptr;
  return p ? EFI_SUCCESS : EFI_NOT_FOUND;
}

efi_status EFIAPI locate_handle_buffer(uint32_t search_type, const efi_guid *guid, void *, efi_uintn *count,
                                       efi_handle **buffer) {
  efi_status status;
  if (detail::faulted(service::locate_handle_buffer, &status)) return status;
  // Searching by protocol is the one supported search type; others are refused like a null
  // argument.
  if (!count || !buffer || search_type != ByProtocol || !guid) return EFI_INVALID_PARAMETER;
  std::vector<efi_handle> found;
  for (auto &p : state->protocols)
    if (efi_guid_equal(p.guid, *guid)) found.push_back(p.handle);
  if (found.empty()) return EFI_NOT_FOUND;
  void *array = nullptr;
  // The array is allocated through the boot table, so the caller frees it with FreePool. The two
  // outputs are written only once the allocation has succeeded.
  efi_status alloc =
      state->boot.AllocatePool(EfiBootServicesData, efi_uintn(found.size() * sizeof(efi_handle)), &array);
  if (efi_failed(alloc)) return alloc;
  memcpy(array, found.data(), found.size() * sizeof(efi_handle));
  *count = efi_uintn(found.size());
  *buffer = static_cast<efi_handle *>(array);
  return EFI_SUCCESS;
}

efi_status EFIAPI install_configuration_table(const efi_guid *guid, void *table) {
  efi_status status;
  if (detail::faulted(service::install_configuration_table, &status)) return status;
  if (!guid) return EFI_INVALID_PARAMETER;
  auto &config = state->config;
  auto it = std::find_if(config.begin(), config.end(), [&](const efi_configuration_table &t) {
    return efi_guid_equal(t.VendorGuid, *guid);
  });
  // A null table removes the entry, a known GUID has its table replaced, and an unknown one is
  // appended. Removing a GUID that is not there fails and changes nothing.
  if (!table) {
    if (it == config.end()) return EFI_NOT_FOUND;
    config.erase(it);
  } else if (it != config.end()) {
    it->VendorTable = table;
  } else {
    config.push_back({*guid, table});
  }
  sync_config_tables();
  return EFI_SUCCESS;
}

efi_status EFIAPI exit_image(efi_handle image, efi_status status, efi_uintn, efi_char16 *) {
  detail::note_call("Exit");
  // Exit must not return to the image that calls it. The exception carries the handle and status
  // out to whoever started the image.
  throw image_exited{image, status};
}

efi_status EFIAPI exit_boot_services(efi_handle image, efi_uintn key) {
  efi_status status;
  // The fault check runs before the mark below, so the first exit call is not listed among the
  // calls after itself; a second attempt is.
  bool faulty = detail::faulted(service::exit_boot_services, &status);
  // Set even if this attempt fails, so what the caller does between a refused exit and its retry
  // is recorded.
  detail::mark_exit_called();
  if (faulty) return status;
  // A key from before the latest map change is refused, and the caller has to fetch the memory map
  // again. The services count as exited only past this test.
  if (image != image_handle() || key != map_key()) return EFI_INVALID_PARAMETER;
  detail::mark_exited();
  return EFI_SUCCESS;
}

efi_status EFIAPI disconnect_controller(efi_handle controller, efi_handle, efi_handle) {
  efi_status status;
  if (detail::faulted(service::disconnect_controller, &status)) return status;
  state->disconnected.push_back(controller);
  return EFI_SUCCESS;
}

template <typename... Args>
efi_status EFIAPI unsupported(Args...) {
  detail::note_call("an unsupported boot service");
  return EFI_UNSUPPORTED;
}

}  // namespace

namespace detail {

// The common entry of the services listed above: it logs and counts the call, then decides whether
// it fails. True means the caller must return the status written here; on false the status is left
// unset.
bool faulted(service which, efi_status *status) {
  // Runtime variables stay usable after the exit; nothing else does.
  note_call(service_names[size_t(which)], which == service::get_variable || which == service::set_variable);
  // Calls that are made to fail count as well.
  state->counts[size_t(which)]++;
  fault &f = state->faults[size_t(which)];
  // With skip 2 and times 1, the first two calls pass, the third fails and the fourth passes
  // again.
  if (f.times == 0) return false;
  if (f.skip > 0) {
    f.skip--;
    return false;
  }
  f.times--;
  *status = f.status;
  return true;
}

// Keeps two records. Names are logged from the first exit attempt on, runtime services included.
// The counter starts with a successful exit and leaves runtime services out.
void note_call(const char *name, bool runtime_service) {
  if (state->exit_called) state->after_first_exit_call.push_back(name);
  if (state->exited && !runtime_service) state->after_exit++;
}

void mark_exit_called() { state->exit_called = true; }
void mark_exited() { state->exited = true; }

// Returns a copy of the matches, so the caller's loop is not disturbed if protocols are installed
// meanwhile. The interface pointers still refer to the originals.
std::vector<std::pair<efi_handle, void *>> protocol_instances(const efi_guid &guid) {
  std::vector<std::pair<efi_handle, void *>> found;
  for (auto &p : state->protocols)
    if (efi_guid_equal(p.guid, guid)) found.push_back({p.handle, p.interface});
  return found;
}

}  // namespace detail

void reset() {
  // Handles and table pointers from before are invalid after this. Deleting null on the first call
  // does nothing.
  delete state;
  state = new firmware_state;
  efi_system_table &st = state->systab;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = 0x00020046;
  st.Hdr.HeaderSize = sizeof(efi_system_table);
  set_firmware_vendor(u"Fake Firmware");
  st.FirmwareRevision = 0x10000;

  efi_boot_services &bs = state->boot;
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs.Hdr.HeaderSize = sizeof(efi_boot_services);
  bs.RaiseTPL = [](efi_tpl) -> efi_tpl { return 4; };
  bs.RestoreTPL = [](efi_tpl) {};
  // The template's arguments are deduced from each member, so calling one of these services gives
  // a defined refusal and not a jump through null.
  bs.InstallProtocolInterface = unsupported;
  bs.ReinstallProtocolInterface = unsupported;
  bs.UninstallProtocolInterface = unsupported;
  bs.HandleProtocol = handle_protocol;
  bs.RegisterProtocolNotify = unsupported;
  bs.LocateHandle = unsupported;
  bs.InstallConfigurationTable = install_configuration_table;
  bs.LoadImage = unsupported;
  bs.StartImage = unsupported;
  bs.Exit = exit_image;
  bs.UnloadImage = unsupported;
  bs.ExitBootServices = exit_boot_services;
  bs.GetNextMonotonicCount = unsupported;
  bs.SetWatchdogTimer = unsupported;
  bs.ConnectController = unsupported;
  bs.DisconnectController = disconnect_controller;
  bs.OpenProtocol = unsupported;
  bs.CloseProtocol = unsupported;
  bs.OpenProtocolInformation = unsupported;
  bs.ProtocolsPerHandle = unsupported;
  bs.LocateHandleBuffer = locate_handle_buffer;
  bs.LocateProtocol = locate_protocol;
  bs.CalculateCrc32 = unsupported;
  bs.CreateEventEx = unsupported;
  // The memory, event and device-path services live with their own state, and these calls add them
  // to the same table.
  detail::install_memory_services(&bs);
  detail::install_event_services(&bs);
  detail::install_device_path_services(&bs);
  st.BootServices = &bs;

  state->runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  state->runtime.Hdr.HeaderSize = sizeof(efi_runtime_services);
  detail::install_runtime_services(&state->runtime);
  st.RuntimeServices = &state->runtime;

  // These parts keep state outside firmware_state, so replacing that object does not clear them.
  detail::reset_memory();
  detail::reset_console();
  detail::reset_runtime();
  detail::reset_events();
  reset_pci();
  st.ConsoleOutHandle = new_handle();
  st.ConOut = detail::console_out();
  // Error output shares the console's table, so its text is captured in the same list and order.
  st.StdErr = detail::console_out();
  st.ConsoleInHandle = new_handle();
  st.ConIn = detail::console_in();

  efi_handle image = new_handle();
  state->image_handle = image;
  state->image.Revision = 0x1000;
  state->image.SystemTable = &st;
  state->image.ImageCodeType = EfiLoaderCode;
  state->image.ImageDataType = EfiLoaderData;
  // Lets the image under test get its load options and system table by asking for this protocol on
  // its own handle.
  install_protocol(image, EFI_LOADED_IMAGE_PROTOCOL_GUID, &state->image);
  sync_config_tables();
}

efi_system_table *system_table() { return &state->systab; }
efi_handle image_handle() { return state->image_handle; }
efi_loaded_image *loaded_image() { return &state->image; }

void set_load_options(const std::u16string &options) {
  // Copied first, because the loaded image must point at storage that outlives the caller's
  // argument.
  state->load_options = options;
  state->image.LoadOptions = state->load_options.empty() ? nullptr : state->load_options.data();
  // The size is in bytes and leaves out the terminator: two characters give 4.
  state->image.LoadOptionsSize = uint32_t(options.size() * 2);
}

void set_firmware_vendor(const std::u16string &vendor) {
  state->vendor = vendor;
  // Assigning can move the buffer, so the table's pointer is set anew each time.
  state->systab.FirmwareVendor = state->vendor.data();
}

void set_revision(uint32_t revision) { state->systab.Hdr.Revision = revision; }

void inject_fault(service which, efi_status status, unsigned skip, unsigned times) {
  // Replaces an earlier fault for the same service. The skip counts from this call on, however
  // often the service was used before.
  state->faults[size_t(which)] = {skip, times, status};
}

unsigned calls(service which) { return state->counts[size_t(which)]; }
const char *service_name(service which) { return service_names[size_t(which)]; }
unsigned calls_after_exit() { return state->after_exit; }
bool boot_services_exited() { return state->exited; }
const std::vector<std::string> &calls_after_first_exit_call() { return state->after_first_exit_call; }

efi_handle new_handle() {
  // The stored value is never used; the element just provides a unique address.
  state->handles.push_back(0);
  return &state->handles.back();
}

void install_protocol(efi_handle handle, const efi_guid &guid, void *interface) {
  // Duplicates are not checked: for the same handle and GUID the older entry is found first. The
  // interface is kept by address, so it must outlive its registration.
  state->protocols.push_back({handle, guid, interface});
}

void uninstall_protocol(efi_handle handle, const efi_guid &guid) {
  auto &p = state->protocols;
  // Removes all entries matching both handle and GUID. If there are none, nothing changes.
  p.erase(std::remove_if(
              p.begin(), p.end(),
              [&](const protocol_entry &e) { return e.handle == handle && efi_guid_equal(e.guid, guid); }),
          p.end());
}

const std::vector<efi_handle> &disconnected() { return state->disconnected; }

void add_config_table(const efi_guid &guid, void *table) {
  // Appends without looking for the GUID, unlike InstallConfigurationTable, so a test can set up
  // duplicates. Lookups then find the older one.
  state->config.push_back({guid, table});
  sync_config_tables();
}

// Takes a snapshot of pages, pools and configuration tables. Comparing one from before a run with
// one from after shows what was not released.
resource_ledger ledger() {
  resource_ledger now{allocated_pages(), detail::pools(), {}};
  for (auto &t : state->config) {
    std::array<uint8_t, 16> guid;
    // The GUID is copied into a std::array because that type comes with comparison operators.
    memcpy(guid.data(), &t.VendorGuid, guid.size());
    now.tables.push_back({guid, t.VendorTable});
  }
  return now;
}

std::string describe(const resource_ledger &ledger) {
  std::string text;
  char line[64];
  for (auto [start, pages] : ledger.pages) {
    snprintf(line, sizeof line, "pages %#llx+%llu\n", (unsigned long long)start, (unsigned long long)pages);
    text += line;
  }
  for (void *pool : ledger.pools) {
    snprintf(line, sizeof line, "pool %p\n", pool);
    text += line;
  }
  for (auto &[guid, table] : ledger.tables) {
    // The first GUID field is stored little-endian, so its bytes are printed in reverse: 78 56 34
    // 12 appears as 12345678, the way GUIDs are written.
    snprintf(line, sizeof line, "table %02x%02x%02x%02x... %p\n", guid[3], guid[2], guid[1], guid[0], table);
    text += line;
  }
  return text;
}

void *config_table(const efi_guid &guid) {
  for (auto &t : state->config)
    if (efi_guid_equal(t.VendorGuid, guid)) return t.VendorTable;
  return nullptr;
}

}  // namespace fake_uefi
