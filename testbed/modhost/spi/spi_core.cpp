// The SPI core: devices, driver matching by device-tree compatible, ACPI
// identifier or SPI name, binding and unbinding. One lock guards the
// lists; probes run under it, as the body's device lock serialises binding.
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "bus_binding.h"
#include "kernel/errno.h"
#include "spi_host.h"

namespace {

// One device with its description and binding state. It is held through a unique_ptr, so the
// address of spi, by which callers name the device, does not change when the list grows.
struct host_spi {
  spi_device spi{};
  spi_device_info info;
  std::string name;
  spi_driver *bound = nullptr;
  int last_probe = 1;
  // Returned by spi_get_device_match_data to the driver.
  const void *match_data = nullptr;
  // Counts attempted exchanges, including those that find no target.
  unsigned exchanges = 0;
};

// Recursive because spi_host_reset removes devices while holding it, and because a probe running
// under it may exchange data with its device.
std::recursive_mutex core_lock;
std::vector<std::unique_ptr<host_spi>> devices;
std::vector<spi_driver *> drivers;

host_spi *device_of(const spi_device *spi) {
  for (auto &d : devices)
    if (&d->spi == spi) return d.get();
  return nullptr;
}

// Firmware identifiers are tried first, and the driver's name table only when they do not match,
// so the match data comes from the table that decided. A driver without a probe is never bound.
bool try_bind(host_spi *d, spi_driver *drv) {
  const void *data = nullptr;
  if (!drv->probe) return false;
  if (!firmware_id_matches(drv->driver, d->info.compatible, d->info.acpi_id, data) &&
      !name_table_matches(drv->id_table, d->info.modalias, data))
    return false;
  return bind_matched(*d, d->spi, drv, data);
}

void unbind(host_spi *d) { unbind_bound(*d, d->spi); }

// Finds the SPI driver around its generic part by comparing addresses; null means it is not
// registered.
spi_driver *registered_driver(const device_driver *drv) {
  for (spi_driver *d : drivers)
    if (&d->driver == drv) return d;
  return nullptr;
}

}  // namespace

extern "C" {

int __spi_register_driver(module *owner, spi_driver *sdrv) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  // Only the same structure is refused; names are not compared.
  if (registered_driver(&sdrv->driver)) return -EBUSY;
  sdrv->driver.owner = owner;
  drivers.push_back(sdrv);
  // Devices that already have a driver keep it, and the result is 0 even when a probe fails.
  for (auto &d : devices)
    if (!d->bound) try_bind(d.get(), sdrv);
  return 0;
}

// Only SPI drivers register through the generic part here.
void driver_unregister(device_driver *drv) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  spi_driver *sdrv = registered_driver(drv);
  // An unknown driver is ignored, so unregistering twice does nothing the second time.
  if (!sdrv) return;
  // Devices let go of the driver before it leaves the list, and they are not offered to the other
  // drivers.
  for (auto &d : devices)
    if (d->bound == sdrv) unbind(d.get());
  for (auto it = drivers.begin(); it != drivers.end(); ++it)
    if (*it == sdrv) {
      drivers.erase(it);
      return;
    }
}

const void *spi_get_device_match_data(const spi_device *spi) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_spi *d = device_of(spi);
  return d ? d->match_data : nullptr;
}

}  // extern "C"

spi_device *spi_host_new_device(const spi_device_info &info) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  auto d = std::make_unique<host_spi>();
  d->info = info;
  d->spi.mode = info.mode;
  d->spi.max_speed_hz = info.max_speed_hz;
  d->spi.chip_select = info.chip_select;
  d->spi.bits_per_word = 8;
  // A long name is cut to fit the device's array, but matching uses the full string kept in info.
  std::snprintf(d->spi.modalias, sizeof d->spi.modalias, "%s", info.modalias.c_str());
  char name[16];
  // The buffer just fits the largest 32-bit number: five characters, ten digits and the closing
  // zero.
  std::snprintf(name, sizeof name, "spi0.%u", info.chip_select);
  d->name = name;
  // Points into the record's own string, so it stays valid for as long as the record exists.
  d->spi.dev.init_name = d->name.c_str();
  devices.push_back(std::move(d));
  host_spi *added = devices.back().get();
  // Drivers are tried in registration order, and the search stops at the first that binds.
  for (spi_driver *drv : drivers)
    if (try_bind(added, drv)) break;
  return &added->spi;
}

// Unbinds before the record is freed, so the pointer must not be used afterwards. An unknown
// pointer is ignored.
void spi_host_remove_device(spi_device *spi) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  for (auto it = devices.begin(); it != devices.end(); ++it)
    if (&(*it)->spi == spi) {
      unbind(it->get());
      devices.erase(it);
      return;
    }
}

spi_driver *spi_host_bound_driver(const spi_device *spi) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_spi *d = device_of(spi);
  return d ? d->bound : nullptr;
}

int spi_host_last_probe(const spi_device *spi) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_spi *d = device_of(spi);
  return d ? d->last_probe : 1;
}

bool spi_host_driver_registered(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  for (spi_driver *d : drivers)
    if (d->driver.name && name == d->driver.name) return true;
  return false;
}

unsigned spi_host_exchanges(const spi_device *spi) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_spi *d = device_of(spi);
  return d ? d->exchanges : 0;
}

// Removes devices from the last added to the first. Drivers stay registered, so a device added
// later can still bind.
void spi_host_reset() {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  while (!devices.empty()) spi_host_remove_device(&devices.back()->spi);
}

// Hands the bytes to the device's target function and returns its result unchanged. The lock is
// held meanwhile, so exchanges never overlap. An unknown device gives -ENODEV, and one without a
// target gives -EIO.
int spi_host_write_then_read(const spi_device *spi, const uint8_t *tx, size_t tx_len, uint8_t *rx,
                             size_t rx_len) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_spi *d = device_of(spi);
  if (!d) return -ENODEV;
  d->exchanges++;
  if (!d->info.target) return -EIO;
  return d->info.target(tx, tx_len, rx, rx_len);
}
