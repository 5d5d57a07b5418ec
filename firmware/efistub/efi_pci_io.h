// The PCI I/O protocol: configuration access, location and option ROM of
// one PCI function.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "efi.h"

// Lays out the firmware's per-function PCI interface so that configuration reads and writes,
// GetLocation and the option ROM fields sit at their 32-bit offsets. The untyped slots must stay,
// since they hold the later members in place.
constexpr efi_guid EFI_PCI_IO_PROTOCOL_GUID =
    efi_make_guid(0x4cf5b200, 0x68b8, 0x4ca5, 0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a);

enum efi_pci_io_width : uint32_t {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
};

struct efi_pci_io;
// The count is in units of the width, not bytes: EfiPciIoWidthUint16 with a count of 2 moves 4
// bytes.
typedef efi_status(EFIAPI *efi_pci_io_config_fn)(efi_pci_io *self, uint32_t width, uint32_t offset,
                                                 efi_uintn count, void *buffer);
typedef efi_status(EFIAPI *efi_pci_io_location_fn)(efi_pci_io *self, efi_uintn *segment, efi_uintn *bus,
                                                   efi_uintn *device, efi_uintn *function);

struct efi_pci_io_access {
  efi_pci_io_config_fn Read;
  efi_pci_io_config_fn Write;
};

// Services the stub never calls are kept as plain slots.
struct efi_pci_io {
  void *PollMem;
  void *PollIo;
  void *Mem[2];
  void *Io[2];
  efi_pci_io_access Pci;
  void *CopyMem;
  void *Map;
  void *Unmap;
  void *AllocateBuffer;
  void *FreeBuffer;
  void *Flush;
  efi_pci_io_location_fn GetLocation;
  void *Attributes;
  void *GetBarAttributes;
  void *SetBarAttributes;
  // SetBarAttributes ends at byte 72, already a multiple of 8, so no padding precedes this.
  alignas(8) uint64_t RomSize;
  void *RomImage;
};
static_assert(offsetof(efi_pci_io, Pci) == 24);
static_assert(offsetof(efi_pci_io, GetLocation) == 56);
static_assert(offsetof(efi_pci_io, RomSize) == 72);
static_assert(offsetof(efi_pci_io, RomImage) == 80);

// Base class in the high byte, subclass in the low one: 0x0300 is class 03, subclass 00, without
// the programming interface.
constexpr uint16_t pci_class_vga = 0x0300;
constexpr uint16_t pci_class_bridge = 0x0604;
constexpr uint16_t pci_command_bus_master = 0x0004;
