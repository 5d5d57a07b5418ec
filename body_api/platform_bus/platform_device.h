// The platform bus: devices the firmware describes (here through ACPI)
// and the drivers that bind to them by their match tables.
#pragma once

#include <stdint.h>

#include "kernel/device.h"

struct module;

struct platform_device {
  const char *name;
  int id;
  device dev;
  uint32_t reserved[4];
};

struct platform_driver {
  int (*probe)(platform_device *pdev);
  void (*remove)(platform_device *pdev);
  void (*shutdown)(platform_device *pdev);
  device_driver driver;
  const void *id_table;
  uint32_t reserved[2];
};

static inline platform_device *to_platform_device(device *dev) {
  return reinterpret_cast<platform_device *>(reinterpret_cast<char *>(dev) -
                                             __builtin_offsetof(platform_device, dev));
}

extern "C" {
int __platform_driver_register(platform_driver *drv, module *owner, const char *mod_name);
void platform_driver_unregister(platform_driver *drv);
}
