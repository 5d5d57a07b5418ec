// Devices and drivers: the common part every bus embeds, and device messages.
#pragma once

#include <stdint.h>

struct module;
struct bus_type;
struct device_driver;
struct fwnode_handle;
struct dev_pm_ops;
struct attribute_group;

struct device {
  device *parent;
  const char *init_name;
  const bus_type *bus;
  device_driver *driver;
  void *driver_data;
  void *platform_data;
  void (*release)(device *dev);
  fwnode_handle *fwnode;  // firmware description (ACPI), or null
  uint32_t reserved[7];
};

struct device_driver {
  const char *name;
  const bus_type *bus;
  module *owner;
  const void *of_match_table;
  const void *acpi_match_table;
  int (*probe)(device *dev);
  void (*remove)(device *dev);
  const dev_pm_ops *pm;  // power-management operations, opaque to the body's buses
  // Attribute files the body gives every device bound to the driver.
  const attribute_group **dev_groups;
  uint32_t reserved[2];
};

static inline void *dev_get_drvdata(const device *dev) { return dev->driver_data; }
static inline void dev_set_drvdata(device *dev, void *data) { dev->driver_data = data; }

extern "C" const char *dev_name(const device *dev);
extern "C" void _dev_err(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
extern "C" void _dev_warn(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
extern "C" void _dev_notice(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
extern "C" void _dev_info(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#define dev_err(dev, fmt, ...) _dev_err(dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, fmt, ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) _dev_notice(dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, fmt, ##__VA_ARGS__)
