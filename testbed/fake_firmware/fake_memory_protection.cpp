// Memory attribute protocol and DXE memory-space services of the fake
// firmware.
#include "fake_memory_protection.h"

#include "fake_internal.h"

namespace fake_uefi {
namespace {

// Records requests to change memory attributes and replies with scripted statuses, without
// applying them to anything. Set and clear calls go into one list, so their order relative to each
// other is kept. Descriptor lookups read only the spaces a test has listed, so a lookup after an
// attribute change still reports the old attributes. Both install functions reset their record
// first, so scripting comes after them.
memory_attribute_fake attribute_state;
dxe_fake dxe_state;

efi_status EFIAPI get_attributes(efi_memory_attribute_protocol *, efi_physical_addr, uint64_t, uint64_t *) {
  detail::note_call("MemoryAttribute.GetMemoryAttributes");
  return EFI_UNSUPPORTED;
}

efi_status EFIAPI set_attributes(efi_memory_attribute_protocol *, efi_physical_addr base, uint64_t length,
                                 uint64_t attributes) {
  detail::note_call("MemoryAttribute.SetMemoryAttributes");
  // Noted before the scripted status is returned, so a failing call is listed too; the leading
  // flag is true for set and false for clear.
  attribute_state.changes.push_back({true, base, length, attributes});
  return attribute_state.set_status;
}

efi_status EFIAPI clear_attributes(efi_memory_attribute_protocol *, efi_physical_addr base, uint64_t length,
                                   uint64_t attributes) {
  detail::note_call("MemoryAttribute.ClearMemoryAttributes");
  attribute_state.changes.push_back({false, base, length, attributes});
  return attribute_state.clear_status;
}

efi_status EFIAPI get_space_descriptor(efi_physical_addr address, efi_gcd_memory_space_descriptor *out) {
  detail::note_call("DXE.GetMemorySpaceDescriptor");
  dxe_state.lookups.push_back(address);
  for (const gcd_space &s : dxe_state.spaces) {
    // Subtracting avoids base + length, which wraps to 0 for a space ending at 2^64. With base
    // 0x1000 and length 0x1000, 0x1FFF matches and 0x2000 does not. The first matching space wins.
    if (address < s.base || address - s.base >= s.length) continue;
    *out = {};
    out->BaseAddress = s.base;
    out->Length = s.length;
    out->Attributes = s.attributes;
    out->GcdMemoryType = s.type;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

efi_status EFIAPI set_space_attributes(efi_physical_addr base, uint64_t length, uint64_t attributes) {
  detail::note_call("DXE.SetMemorySpaceAttributes");
  // Counted before the push, so the first change takes set_answers[0]; with one answer scripted,
  // the second change succeeds.
  size_t n = dxe_state.changes.size();
  dxe_state.changes.push_back({base, length, attributes});
  return n < dxe_state.set_answers.size() ? dxe_state.set_answers[n] : EFI_SUCCESS;
}

}  // namespace

memory_attribute_fake &install_memory_attribute() {
  attribute_state = {};
  // Filled by position, so the functions must follow the protocol's member order.
  attribute_state.protocol = {get_attributes, set_attributes, clear_attributes};
  install_protocol(new_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attribute_state.protocol);
  return attribute_state;
}

dxe_fake &install_dxe_services() {
  dxe_state = {};
  dxe_state.table.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  dxe_state.table.Hdr.HeaderSize = sizeof(efi_dxe_services_table);
  dxe_state.table.GetMemorySpaceDescriptor = get_space_descriptor;
  dxe_state.table.SetMemorySpaceAttributes = set_space_attributes;
  add_config_table(DXE_SERVICES_TABLE_GUID, &dxe_state.table);
  return dxe_state;
}

}  // namespace fake_uefi
