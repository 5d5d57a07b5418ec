// The SPI bus as drivers see it: devices, match entries, the driver record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"

inline constexpr uint32_t SPI_CPHA = 0x01, SPI_CPOL = 0x02, SPI_CS_HIGH = 0x04, SPI_LSB_FIRST = 0x08,
                          SPI_3WIRE = 0x10;

struct spi_device_id {
  char name[32];
  uintptr_t driver_data;
};
static_assert(sizeof(spi_device_id) == 36);
static_assert(offsetof(spi_device_id, driver_data) == 32);

struct spi_device {
  device dev;
  uint32_t max_speed_hz;
  uint32_t mode;
  uint8_t chip_select;
  uint8_t bits_per_word;
  uint16_t reserved0;
  char modalias[32];
};

struct spi_driver {
  const spi_device_id *id_table;
  int (*probe)(spi_device *spi);
  void (*remove)(spi_device *spi);
  void (*shutdown)(spi_device *spi);
  device_driver driver;
};

extern "C" {
int __spi_register_driver(module *owner, spi_driver *sdrv);
void driver_unregister(device_driver *drv);
// Data of the matched device-tree or ACPI entry, else the matched SPI id's
// driver data; null when there is none.
const void *spi_get_device_match_data(const spi_device *spi);
}
