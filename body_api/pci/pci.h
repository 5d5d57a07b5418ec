// The PCI bus as drivers see it: function records, match entries and the
// driver record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"

inline constexpr uint32_t PCI_ANY_ID = 0xFFFFFFFF;

struct pci_device_id {
  uint32_t vendor, device;
  uint32_t subvendor, subdevice;
  uint32_t class_code, class_mask;
  uintptr_t driver_data;
  uint32_t override_only;
};
static_assert(sizeof(pci_device_id) == 32);
static_assert(offsetof(pci_device_id, driver_data) == 24);

// A function; the identity fields are copies of its configuration space.
struct pci_dev {
  device dev;
  uint16_t vendor;
  uint16_t device_id;
  uint16_t subsystem_vendor;
  uint16_t subsystem_device;
  uint32_t class_code;  // base class, sub-class, interface
  uint8_t revision;
  uint8_t devfn;
  uint8_t bus_number;
  uint8_t reserved0;
};

struct pci_driver {
  const char *name;
  const pci_device_id *id_table;
  int (*probe)(pci_dev *dev, const pci_device_id *id);
  void (*remove)(pci_dev *dev);
  device_driver driver;
};

extern "C" {
int __pci_register_driver(pci_driver *drv, module *owner, const char *mod_name);
void pci_unregister_driver(pci_driver *drv);
}
