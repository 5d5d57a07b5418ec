// The PCI core: functions, driver matching by vendor, device, subsystem
// and class, binding and unbinding. One lock guards the lists; probes run
// under it, as the body's device lock serialises binding.
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "bus_binding.h"
#include "kernel/errno.h"
#include "pci_host.h"

namespace {

// Pairs PCI functions with drivers from either side: a new function is offered to the registered
// drivers in order until one probe succeeds, and a new driver is offered the functions still
// unbound. Both paths meet in try_bind, and removal from either side ends in unbind. The record
// owns its pci_dev, so the pointer given out when a function is added stays valid until that
// function is removed or the host is reset.
struct host_function {
  pci_dev pdev{};
  std::string name;
  pci_driver *bound = nullptr;
  int last_probe = 1;
};

// Recursive because pci_host_reset holds it while calling pci_host_remove_function, which takes it
// again.
std::recursive_mutex core_lock;
// Held through pointers so that a growing vector does not move a pci_dev that drivers and callers
// refer to.
std::vector<std::unique_ptr<host_function>> functions;
std::vector<pci_driver *> drivers;

// Finds the record by address; null if the function is not listed. Callers hold core_lock.
host_function *function_of(const pci_dev *pdev) {
  for (auto &f : functions)
    if (&f->pdev == pdev) return f.get();
  return nullptr;
}

bool field_matches(uint32_t want, uint32_t have) { return want == PCI_ANY_ID || want == have; }

// Returns the first matching entry, so table order decides which one probe receives. The class
// test compares only masked bits: with mask 0xFFFF00, classes 0x020000 and 0x020010 match.
const pci_device_id *match_id(const pci_driver *drv, const pci_dev &pdev) {
  if (!drv->id_table) return nullptr;
  // The end entry is all zero; a vendor of 0 ends the table.
  for (const pci_device_id *id = drv->id_table; id->vendor || id->subvendor || id->class_mask; ++id)
    if (field_matches(id->vendor, pdev.vendor) && field_matches(id->device, pdev.device_id) &&
        field_matches(id->subvendor, pdev.subsystem_vendor) &&
        field_matches(id->subdevice, pdev.subsystem_device) &&
        !((id->class_code ^ pdev.class_code) & id->class_mask))
      return id;
  return nullptr;
}

bool try_bind(host_function *f, pci_driver *drv) {
  const pci_device_id *id = match_id(drv, f->pdev);
  if (!id || !drv->probe) return false;
  // Set before the call, so probe can reach its driver through the device.
  f->pdev.dev.driver = &drv->driver;
  f->last_probe = drv->probe(&f->pdev, id);
  // Only 0 counts as bound; a positive result is treated as a failure too.
  if (f->last_probe == 0) {
    f->bound = drv;
    return true;
  }
  // A failed probe gets the same release as an unbind, and bound stays null, so another driver can
  // be tried.
  release_device(&f->pdev.dev);
  return false;
}

void unbind(host_function *f) {
  if (!f->bound) return;
  // The driver's remove runs before the release, while the device is still as the driver left it.
  if (f->bound->remove) f->bound->remove(&f->pdev);
  release_device(&f->pdev.dev);
  f->bound = nullptr;
}

}  // namespace

extern "C" {

int __pci_register_driver(pci_driver *drv, module *owner, const char *mod_name) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  // Refuses the same record twice, since a second entry would outlive one unregistration.
  // Different records may share a name.
  for (pci_driver *d : drivers)
    if (d == drv) return -EBUSY;
  drv->driver.name = drv->name ? drv->name : mod_name;
  drv->driver.owner = owner;
  drivers.push_back(drv);
  // Failed probes do not fail the registration; their result is kept in last_probe.
  for (auto &f : functions)
    if (!f->bound) try_bind(f.get(), drv);
  return 0;
}

void pci_unregister_driver(pci_driver *drv) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  // Unbinds before the driver leaves the list. Functions freed this way are not offered to the
  // remaining drivers here.
  for (auto &f : functions)
    if (f->bound == drv) unbind(f.get());
  for (auto it = drivers.begin(); it != drivers.end(); ++it)
    if (*it == drv) {
      drivers.erase(it);
      return;
    }
}

}  // extern "C"

pci_dev *pci_host_add_function(const pci_function_info &info) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  auto f = std::make_unique<host_function>();
  pci_dev &p = f->pdev;
  p.vendor = info.vendor;
  p.device_id = info.device;
  p.subsystem_vendor = info.subsystem_vendor;
  p.subsystem_device = info.subsystem_device;
  p.class_code = info.class_code;
  p.revision = info.revision;
  p.bus_number = info.bus;
  p.devfn = info.devfn;
  p.dev.fwnode = info.fwnode;
  char name[16];
  // devfn holds the device number above three function bits: bus 2 with devfn 0x0A gives
  // "0000:02:01.2".
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%d", info.bus, info.devfn >> 3, info.devfn & 7);
  f->name = name;
  // Points into the record's own string. The record lives on the heap, so moving the unique_ptr
  // below leaves this pointer valid.
  p.dev.init_name = f->name.c_str();
  // Listed before probing, so a lookup made during probe finds the function.
  functions.push_back(std::move(f));
  host_function *added = functions.back().get();
  for (pci_driver *drv : drivers)
    if (try_bind(added, drv)) break;
  return &added->pdev;
}

void pci_host_remove_function(pci_dev *pdev) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  for (auto it = functions.begin(); it != functions.end(); ++it)
    if (&(*it)->pdev == pdev) {
      // Must come before the erase, which frees the pci_dev that the driver's remove still uses.
      unbind(it->get());
      functions.erase(it);
      return;
    }
}

pci_driver *pci_host_bound_driver(const pci_dev *pdev) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_function *f = function_of(pdev);
  return f ? f->bound : nullptr;
}

int pci_host_last_probe(const pci_dev *pdev) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_function *f = function_of(pdev);
  // 1 stands both for an unknown function and for one that was never probed.
  return f ? f->last_probe : 1;
}

bool pci_host_driver_registered(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  for (pci_driver *d : drivers)
    if (d->driver.name && name == d->driver.name) return true;
  return false;
}

// Removes functions from the last to the first, unbinding each one. Drivers stay registered.
void pci_host_reset() {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  while (!functions.empty()) pci_host_remove_function(&functions.back()->pdev);
}
