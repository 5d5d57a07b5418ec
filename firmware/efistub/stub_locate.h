// A protocol's interface by GUID, for callers that only ask whether the
// firmware offers it.
#pragma once

#include "efi.h"

// The interface, or null when LocateProtocol fails.
inline void *stub_locate_protocol(const efi_guid &guid) {
  void *interface = nullptr;
  if (stub_boot_services()->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS) return nullptr;
  return interface;
}
