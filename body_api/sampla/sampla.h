// The Sampla data-acquisition core as its drivers see it: driver records,
// devices with their subdevices, the user's attach configuration, and the
// 8255 digital-I/O subdevice library.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct module;
struct device;
struct sampla_device;

inline constexpr int SAMPLA_NDEVCONFOPTS = 32;

// What the user gives when configuring a device with a driver.
struct sampla_attach_config {
  char board_name[20];
  int options[SAMPLA_NDEVCONFOPTS];
};
static_assert(sizeof(sampla_attach_config) == 20 + 4 * 32);

// Subdevice types; 0 means not in use.
enum sampla_subdevice_type : int {
  SAMPLA_SUBD_UNUSED = 0,
  SAMPLA_SUBD_AI = 1,
  SAMPLA_SUBD_AO = 2,
  SAMPLA_SUBD_DI = 3,
  SAMPLA_SUBD_DO = 4,
  SAMPLA_SUBD_DIO = 5,
};

struct sampla_subdevice {
  sampla_device *device;
  int index;
  int type;
  int n_chan;
  unsigned int io_bits;  // channels set to output
  void *priv;            // the subdevice library's; the core frees it
  uint32_t reserved[4];
};

struct sampla_driver {
  sampla_driver *next;  // the core's list
  const char *driver_name;
  module *owner;
  int (*attach)(sampla_device *dev, sampla_attach_config *it);
  void (*detach)(sampla_device *dev);
  uint32_t reserved[4];
};

struct sampla_device {
  device *class_dev;  // messages of the device's drivers go here
  const sampla_driver *driver;
  const char *board_name;
  int n_subdevices;
  sampla_subdevice *subdevices;
  uint32_t reserved[4];
};

extern "C" {
// sampla
int sampla_driver_register(sampla_driver *driver);
void sampla_driver_unregister(sampla_driver *driver);
int sampla_alloc_subdevices(sampla_device *dev, int num_subdevices);
// 0 when [start, start + len) lies within [minstart, maxend], start is a
// multiple of align and the range is now claimed for the device.
int __sampla_check_request_region(sampla_device *dev, unsigned long start, unsigned long len,
                                  unsigned long minstart, unsigned long maxend, unsigned long align);
// sampla_ppidio
int subdev_ppidio_io_init(sampla_device *dev, sampla_subdevice *s, unsigned long regbase);
unsigned long subdev_ppidio_regbase(sampla_subdevice *s);
}
