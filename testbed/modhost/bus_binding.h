// What the bus cores share: matching a driver by firmware identifier or by
// name, and binding and unbinding a matched driver.
#pragma once

#include <cstddef>
#include <string>

#include "kernel/device.h"

// Bounded compare: identifier fields need not be terminated.
bool field_equals(const char *field, size_t size, const std::string &text);

// Looks in the driver's device-tree and ACPI tables; an empty identifier
// matches nothing. The matched entry's data goes to data.
bool firmware_id_matches(const device_driver &drv, const std::string &compatible, const std::string &acpi_id,
                         const void *&data);

// A bus's own name table, ended by an empty name; null matches nothing.
template <typename Id>
bool name_table_matches(const Id *table, const std::string &name, const void *&data) {
  for (const Id *e = table; e && e->name[0]; ++e)
    if (field_equals(e->name, sizeof e->name, name))
      return data = reinterpret_cast<const void *>(e->driver_data), true;
  return false;
}

// Frees the device's managed resources and forgets its driver.
void release_device(device *dev);

// Host records carry bound, last_probe and match_data; dev is the bus
// device they hold. A failed probe leaves the device as it was.
template <typename Host, typename Dev, typename Driver>
bool bind_matched(Host &host, Dev &dev, Driver *drv, const void *data) {
  host.match_data = data;
  dev.dev.driver = &drv->driver;
  host.last_probe = drv->probe(&dev);
  if (host.last_probe == 0) {
    host.bound = drv;
    return true;
  }
  release_device(&dev.dev);
  host.match_data = nullptr;
  return false;
}

template <typename Host, typename Dev>
void unbind_bound(Host &host, Dev &dev) {
  if (!host.bound) return;
  if (host.bound->remove) host.bound->remove(&dev);
  release_device(&dev.dev);
  host.bound = nullptr;
  host.match_data = nullptr;
}
