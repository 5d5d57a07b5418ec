/*
 * Backs each fake PCI function with a 256-byte configuration array that the protocol's read and
 * write entries copy from and to. add_pci_function builds a function, wires its protocol and
 * registers it on a new handle; callers of the protocol pass that pointer back, and it is cast to
 * the whole function. Tests steer failures through the offset lists and the location flag in the
 * same object.
 */
#include "fake_pci.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "fake_internal.h"

namespace fake_uefi {
namespace {

// Held by pointer so that the addresses given to tests and to the protocol registry stay valid
// when the vector grows.
std::vector<std::unique_ptr<fake_pci_function>> functions;

fake_pci_function *function_of(efi_pci_io *self) { return reinterpret_cast<fake_pci_function *>(self); }

bool listed(const std::vector<uint32_t> &offsets, uint32_t offset) {
  return std::find(offsets.begin(), offsets.end(), offset) != offsets.end();
}

// The bytes an access covers; false when its width is unknown or it leaves
// the configuration space.
bool config_span(fake_pci_function *f, uint32_t width, uint32_t offset, efi_uintn count, uint32_t &bytes) {
  // Two 16-bit elements (width 1) at offset 0xFE cover 4 bytes and would end at 0x102, past the
  // 0x100 bytes of config, so the span is refused.
  bytes = (1u << width) * count;
  return width <= EfiPciIoWidthUint32 && offset + bytes <= sizeof(f->config);
}

efi_status EFIAPI config_read(efi_pci_io *self, uint32_t width, uint32_t offset, efi_uintn count,
                              void *buffer) {
  detail::note_call("PciIo.Pci.Read");
  fake_pci_function *f = function_of(self);
  uint32_t bytes;
  if (!config_span(f, width, offset, count, bytes)) return EFI_INVALID_PARAMETER;
  // Only the starting offset is compared: listing 0x12 does not fail a 4-byte read at 0x10.
  if (listed(f->failing_reads, offset)) return EFI_DEVICE_ERROR;
  memcpy(buffer, f->config + offset, bytes);
  return EFI_SUCCESS;
}

efi_status EFIAPI config_write(efi_pci_io *self, uint32_t width, uint32_t offset, efi_uintn count,
                               void *buffer) {
  detail::note_call("PciIo.Pci.Write");
  fake_pci_function *f = function_of(self);
  uint32_t bytes;
  if (!config_span(f, width, offset, count, bytes)) return EFI_INVALID_PARAMETER;
  if (listed(f->failing_writes, offset)) return EFI_DEVICE_ERROR;
  memcpy(f->config + offset, buffer, bytes);
  return EFI_SUCCESS;
}

efi_status EFIAPI get_location(efi_pci_io *self, efi_uintn *segment, efi_uintn *bus, efi_uintn *device,
                               efi_uintn *function) {
  detail::note_call("PciIo.GetLocation");
  fake_pci_function *f = function_of(self);
  if (f->location_fails) return EFI_DEVICE_ERROR;
  *segment = f->segment;
  *bus = f->bus;
  *device = f->device;
  *function = f->function;
  return EFI_SUCCESS;
}

}  // namespace

fake_pci_function *add_pci_function(uint16_t vendor, uint16_t device_id, uint16_t class_word, efi_uintn bus,
                                    efi_uintn device, efi_uintn function) {
  functions.push_back(std::make_unique<fake_pci_function>());
  fake_pci_function *f = functions.back().get();
  f->protocol.Pci.Read = config_read;
  f->protocol.Pci.Write = config_write;
  f->protocol.GetLocation = get_location;
  f->set_config16(0, vendor);
  f->set_config16(2, device_id);
  f->set_config16(0x0A, class_word);
  f->bus = bus;
  f->device = device;
  f->function = function;
  f->handle = new_handle();
  install_protocol(f->handle, EFI_PCI_IO_PROTOCOL_GUID, &f->protocol);
  return f;
}

// Frees the functions, so pointers from add_pci_function end here.
void reset_pci() { functions.clear(); }

}  // namespace fake_uefi
