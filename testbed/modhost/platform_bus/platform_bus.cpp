// Platform devices and drivers: matching by the ACPI companion's
// identifier, probe and remove, device-managed memory released on unbind
// and on a failed probe, and the driver's attribute files on bound
// devices. One lock guards the lists; handlers run under it, so a file's
// handler never runs while its device goes away.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "i2c_internal.h"
#include "kernel/device_class.h"
#include "kernel/errno.h"
#include "platform_bus_host.h"
#include "platform_services.h"

namespace {

// One device with its binding state. The record lives behind a unique_ptr, so the address of pdev,
// which is handed out and later serves to find the record, stays the same when the vector grows.
struct host_device {
  platform_device pdev{};
  std::string name;
  platform_driver *bound = nullptr;
  int last_probe = 1;
  std::map<std::string, const device_attribute *> files;
};

// Recursive, so that a probe, remove or file handler called under it can enter these functions
// again on the same thread.
std::recursive_mutex bus_lock;
std::vector<std::unique_ptr<host_device>> devices;
// The list borrows the drivers; a driver's structure must stay in place until it is unregistered
// or the bus is reset.
std::vector<platform_driver *> drivers;

host_device *device_of(const platform_device *pdev) {
  for (auto &d : devices)
    if (&d->pdev == pdev) return d.get();
  return nullptr;
}

host_device *device_named(const std::string &name) {
  for (auto &d : devices)
    if (d->name == name) return d.get();
  return nullptr;
}

// A device without a companion, or a driver without an ACPI table, never matches; names are not
// compared. The table ends at the entry whose identifier is empty.
bool matches(const platform_driver *drv, const host_device &d) {
  acpi_device *adev = ACPI_COMPANION(&d.pdev.dev);
  const auto *id = static_cast<const acpi_device_id *>(drv->driver.acpi_match_table);
  if (!adev || !id) return false;
  for (; id->id[0]; ++id)
    if (strncmp(id->id, adev->hid, sizeof id->id) == 0) return true;
  return false;
}

// Skips bound devices, so callers may offer a driver to every device. The driver pointer is set
// before the probe so that the probe can already reach its driver through the device. A failed
// probe leaves its result in last_probe, and the managed memory it took is released.
void try_bind(platform_driver *drv, host_device &d) {
  if (d.bound || !drv->probe || !matches(drv, d)) return;
  d.pdev.dev.driver = &drv->driver;
  d.last_probe = drv->probe(&d.pdev);
  if (d.last_probe != 0) {
    d.pdev.dev.driver = nullptr;
    devres_release_all(&d.pdev.dev);
    return;
  }
  d.bound = drv;
  // Files appear only after a successful probe. The groups and each group's attributes are arrays
  // ended by null, and a later attribute with the same name replaces the earlier one. The cast
  // needs the attribute to be the first member of its device_attribute.
  for (const attribute_group **g = drv->driver.dev_groups; g && *g; ++g)
    for (attribute **a = (*g)->attrs; a && *a; ++a)
      d.files[(*a)->name] = reinterpret_cast<const device_attribute *>(*a);
}

// Undoes a binding in a fixed order: the files go first, then remove runs while managed memory
// still exists, and only then is that memory released. last_probe is kept.
void unbind(host_device &d) {
  if (!d.bound) return;
  d.files.clear();
  if (d.bound->remove) d.bound->remove(&d.pdev);
  devres_release_all(&d.pdev.dev);
  d.pdev.dev.driver = nullptr;
  d.bound = nullptr;
}

// Splits at the last slash, so "a/b/c" means file "c" of device "a/b". The owner is not set when
// there is no slash, so callers may use it only after a non-null result.
const device_attribute *find_file(const std::string &path, host_device *&owner) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  owner = device_named(path.substr(0, slash));
  if (!owner) return nullptr;
  auto it = owner->files.find(path.substr(slash + 1));
  return it == owner->files.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

int __platform_driver_register(platform_driver *drv, module *owner, const char *) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  // Both a second registration of the same structure and another driver of the same name are
  // refused.
  for (platform_driver *d : drivers)
    if (d == drv || strcmp(d->driver.name, drv->driver.name) == 0) return -EBUSY;
  drv->driver.owner = owner;
  drivers.push_back(drv);
  // Registration succeeds whatever the probes return; their results are kept per device.
  for (auto &d : devices) try_bind(drv, *d);
  return 0;
}

void platform_driver_unregister(platform_driver *drv) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  // Unbinding comes before the driver leaves the list. The freed devices are not offered to the
  // remaining drivers.
  for (auto &d : devices)
    if (d->bound == drv) unbind(*d);
  for (auto it = drivers.begin(); it != drivers.end(); ++it)
    if (*it == drv) {
      drivers.erase(it);
      return;
    }
}

}  // extern "C"

platform_device *platform_host_add_device(const std::string &name, acpi_device *companion) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  auto d = std::make_unique<host_device>();
  d->name = name;
  d->pdev.id = -1;
  // Both name pointers refer to the record's own string, which stays put when the unique_ptr moves
  // into the list.
  d->pdev.name = d->name.c_str();
  d->pdev.dev.init_name = d->name.c_str();
  d->pdev.dev.fwnode = companion ? &companion->fwnode : nullptr;
  devices.push_back(std::move(d));
  host_device &added = *devices.back();
  // Drivers are tried in registration order until one probe succeeds; after that try_bind returns
  // at once for the rest.
  for (platform_driver *drv : drivers) try_bind(drv, added);
  return &added.pdev;
}

void platform_host_remove_device(platform_device *pdev) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  for (auto it = devices.begin(); it != devices.end(); ++it)
    if (&(*it)->pdev == pdev) {
      unbind(**it);
      devices.erase(it);
      return;
    }
}

bool platform_host_bound(const platform_device *pdev) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  host_device *d = device_of(pdev);
  return d && d->bound;
}

// The value 1 also stands for a device that is not on the bus.
int platform_host_last_probe(const platform_device *pdev) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  host_device *d = device_of(pdev);
  return d ? d->last_probe : 1;
}

bool platform_host_driver_registered(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  for (platform_driver *d : drivers)
    if (name == d->driver.name) return true;
  return false;
}

std::vector<std::string> platform_file_names(const std::string &device) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  std::vector<std::string> out;
  if (host_device *d = device_named(device))
    for (auto &[name, attr] : d->files) out.push_back(name);
  return out;
}

int platform_file_mode(const std::string &path) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  host_device *owner;
  const device_attribute *attr = find_file(path, owner);
  return attr ? attr->attr.mode : -ENOENT;
}

long platform_file_read(const std::string &path, std::string &out) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  host_device *owner;
  const device_attribute *attr = find_file(path, owner);
  if (!attr) return -ENOENT;
  // One read bit of any class is enough, since no caller identity is checked; a file without a
  // show handler is refused as well.
  if (!(attr->attr.mode & 0444) || !attr->show) return -EACCES;
  std::vector<char> page(PAGE_SIZE, 0);
  long n = attr->show(&owner->pdev.dev, const_cast<device_attribute *>(attr), page.data());
  if (n > long(PAGE_SIZE)) return -EFAULT;
  // A handler's error empties the output and is returned as it is, while the earlier error returns
  // leave the output untouched.
  out = n > 0 ? std::string(page.data(), size_t(n)) : std::string();
  return n;
}

long platform_file_write(const std::string &path, const std::string &text) {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  host_device *owner;
  const device_attribute *attr = find_file(path, owner);
  if (!attr) return -ENOENT;
  if (!(attr->attr.mode & 0222) || !attr->store) return -EACCES;
  // Longer text is cut to one byte less than a page, so the zero-filled buffer always ends the
  // text with a zero for the handler. The result is whatever store returns, not this count.
  size_t count = std::min(text.size(), PAGE_SIZE - 1);
  std::vector<char> page(PAGE_SIZE, 0);
  std::memcpy(page.data(), text.data(), count);
  return attr->store(&owner->pdev.dev, const_cast<device_attribute *>(attr), page.data(), count);
}

void platform_host_reset() {
  std::lock_guard<std::recursive_mutex> hold(bus_lock);
  // Every device is unbound before any record is destroyed, while the drivers' remove handlers can
  // still be called.
  for (auto &d : devices) unbind(*d);
  devices.clear();
  drivers.clear();
}

// clang-format off
#define SERVICE(fn) {#fn, reinterpret_cast<const void *>(fn)}
// clang-format on

bool platform_service_address(const std::string &name, uintptr_t &address) {
  static const struct {
    const char *name;
    const void *address;
  } services[] = {SERVICE(__platform_driver_register), SERVICE(platform_driver_unregister)};
  // The address is written only when the name is found.
  for (const auto &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  return false;
}
