// The body's PCI side as tests drive it: functions described by their
// configuration space, bound to registered drivers by identifier.
#pragma once

#include <cstdint>
#include <string>

#include "pci/pci.h"

struct pci_function_info {
  uint16_t vendor = 0, device = 0;
  uint16_t subsystem_vendor = 0, subsystem_device = 0;
  uint32_t class_code = 0;  // base class, sub-class, interface
  uint8_t revision = 0;
  uint8_t bus = 0, devfn = 0;
  fwnode_handle *fwnode = nullptr;  // e.g. an ACPI device's node
};

// Creates the function and binds the first matching driver whose probe
// succeeds (now, or when such a driver registers later).
pci_dev *pci_host_add_function(const pci_function_info &info);
void pci_host_remove_function(pci_dev *pdev);  // unbinds first
pci_driver *pci_host_bound_driver(const pci_dev *pdev);
// Result of the function's last probe; 1 when none has run.
int pci_host_last_probe(const pci_dev *pdev);
bool pci_host_driver_registered(const std::string &name);
void pci_host_reset();  // removes every function (between tests)
