/*
 * Matches drivers to devices by firmware identifier, trying the device-tree table before the ACPI
 * one, and clears a device's driver state after a failed probe or an unbind.
 */
#include "bus_binding.h"

#include <cstring>

#include "acpi/acpi.h"
#include "i2c_internal.h"
#include "kernel/of.h"

bool field_equals(const char *field, size_t size, const std::string &text) {
  // The lengths must agree too, so "abc" does not match a field holding "abcd".
  return !text.empty() && strnlen(field, size) == text.size() &&
         std::memcmp(field, text.data(), text.size()) == 0;
}

bool firmware_id_matches(const device_driver &drv, const std::string &compatible, const std::string &acpi_id,
                         const void *&data) {
  if (!compatible.empty() && drv.of_match_table)
    for (auto *e = static_cast<const of_device_id *>(drv.of_match_table); e->compatible[0]; ++e)
      if (field_equals(e->compatible, sizeof e->compatible, compatible)) return data = e->data, true;
  if (!acpi_id.empty() && drv.acpi_match_table)
    for (auto *e = static_cast<const acpi_device_id *>(drv.acpi_match_table); e->id[0]; ++e)
      if (field_equals(e->id, sizeof e->id, acpi_id))
        return data = reinterpret_cast<const void *>(e->driver_data), true;
  return false;
}

void release_device(device *dev) {
  // Managed resources go first, while the device still has its driver and driver data.
  devres_release_all(dev);
  dev->driver = nullptr;
  dev->driver_data = nullptr;
}
