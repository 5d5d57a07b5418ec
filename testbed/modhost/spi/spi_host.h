// The body's SPI side as tests drive it: devices on chip selects, described
// by their modalias, device-tree compatible or ACPI identifier, answered by
// a device model that sees each write-then-read exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "spi/spi.h"

// One exchange: tx bytes sent, then rx_len bytes read into rx. Returns 0
// or an error number.
using spi_target = std::function<int(const uint8_t *tx, size_t tx_len, uint8_t *rx, size_t rx_len)>;

struct spi_device_info {
  std::string modalias;
  std::string compatible;
  std::string acpi_id;
  uint32_t mode = 0;
  uint32_t max_speed_hz = 1000000;
  uint8_t chip_select = 0;
  spi_target target;
};

// Creates the device and binds the first matching driver whose probe
// succeeds (now, or when such a driver registers later).
spi_device *spi_host_new_device(const spi_device_info &info);
void spi_host_remove_device(spi_device *spi);  // unbinds first
spi_driver *spi_host_bound_driver(const spi_device *spi);
int spi_host_last_probe(const spi_device *spi);  // 1 when none has run
bool spi_host_driver_registered(const std::string &name);
unsigned spi_host_exchanges(const spi_device *spi);
void spi_host_reset();

// What the register maps use to reach a device's model.
int spi_host_write_then_read(const spi_device *spi, const uint8_t *tx, size_t tx_len, uint8_t *rx,
                             size_t rx_len);
