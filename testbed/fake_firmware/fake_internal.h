// Shared state of the fake firmware's parts.
#pragma once
#include "fake_uefi.h"

namespace fake_uefi::detail {

// Notes and counts the call; true (with the injected status) when it is to
// fail.
bool faulted(service which, efi_status *status);
// Notes a firmware call by its name: after the first ExitBootServices call
// it is recorded, and after the boot services were left a call that is not
// a runtime service counts as one made too late.
void note_call(const char *name, bool runtime_service = false);
// An ExitBootServices call has been made, whatever it returned: the calls
// after it are recorded from then on.
void mark_exit_called();
void mark_exited();

void reset_memory();
const std::set<void *> &pools();
void reset_console();
void reset_runtime();
void reset_events();

void install_memory_services(efi_boot_services *bs);
void install_device_path_services(efi_boot_services *bs);
void install_event_services(efi_boot_services *bs);
void install_runtime_services(efi_runtime_services *rt);
efi_simple_text_output *console_out();
efi_simple_text_input *console_in();
// Handles carrying the protocol, in installation order, with its interface.
std::vector<std::pair<efi_handle, void *>> protocol_instances(const efi_guid &guid);
efi_event key_event();
bool key_waiting();

}  // namespace fake_uefi::detail
