// Stopping PCI DMA before the exit: drivers of functions behind bridges are
// disconnected (the display and the root bus keep theirs), and bridges stop
// forwarding bus-master cycles.
#include "efi_pci_io.h"
#include "stub_console.h"
#include "stub_exit_boot.h"

namespace {

// Two passes share one buffer of PCI I/O handles. The first disconnects drivers while bridges
// still forward, so a stopping driver keeps its path to memory; the second clears bus mastering in
// the bridges' command registers. A function that cannot be queried is skipped, and the caller
// learns of no failure.
efi_pci_io *pci_io_of(efi_handle handle) {
  void *interface = nullptr;
  if (efi_failed(stub_boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface)))
    return nullptr;
  return static_cast<efi_pci_io *>(interface);
}

// The word spans subclass (0x0A) and base class (0x0B), so base class 3 with subclass 0 reads as
// 0x0300.
bool read_class(efi_pci_io *pci, uint16_t *class_word) {
  return !efi_failed(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x0A, 1, class_word));
}

}  // namespace

void disable_pci_dma() {
  efi_boot_services *bs = stub_boot_services();
  efi_uintn count = 0;
  efi_handle *handles = nullptr;
  if (efi_failed(bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &count, &handles))) {
    stub_printk("\0013ERROR: Failed to locate PCI I/O handles\n");
    if (handles) bs->FreePool(handles);
    return;
  }
  for (efi_uintn i = 0; i < count; ++i) {
    efi_pci_io *pci = pci_io_of(handles[i]);
    if (!pci) continue;
    efi_uintn segment, bus, device, function;
    if (efi_failed(pci->GetLocation(pci, &segment, &bus, &device, &function))) continue;
    uint16_t class_word;
    if (bus == 0 || !read_class(pci, &class_word) || class_word == pci_class_vga) continue;
    bs->DisconnectController(handles[i], nullptr, nullptr);
  }
  for (efi_uintn i = 0; i < count; ++i) {
    // Looked up afresh, since disconnecting drivers may have removed the interface from a handle.
    // Bridges on bus 0 are not exempt here.
    efi_pci_io *pci = pci_io_of(handles[i]);
    uint16_t class_word, command;
    if (!pci || !read_class(pci, &class_word) || class_word != pci_class_bridge) continue;
    if (efi_failed(pci->Pci.Read(pci, EfiPciIoWidthUint16, 4, 1, &command))) continue;
    if (!(command & pci_command_bus_master)) continue;
    command &= uint16_t(~pci_command_bus_master);
    if (efi_failed(pci->Pci.Write(pci, EfiPciIoWidthUint16, 4, 1, &command)))
      stub_printk("\0013ERROR: Failed to disable PCI busmastering\n");
  }
  bs->FreePool(handles);
}
