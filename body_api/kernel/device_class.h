// Device classes and the attribute files of their devices.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"

typedef uint16_t umode_t;
typedef int ssize_t;
typedef long long loff_t;

inline constexpr size_t PAGE_SIZE = 4096;  // a show handler's buffer

struct attribute {
  const char *name;
  umode_t mode;
};

struct device_attribute {
  attribute attr;
  ssize_t (*show)(device *dev, device_attribute *attr, char *buf);
  // buf holds count bytes and a terminating NUL.
  ssize_t (*store)(device *dev, device_attribute *attr, const char *buf, size_t count);
};

struct file;

// A byte-stream attribute: reads and writes at a file position.
struct bin_attribute {
  attribute attr;
  size_t size;
  ssize_t (*read)(file *filp, device *dev, const bin_attribute *attr, char *buf, loff_t off, size_t count);
  ssize_t (*write)(file *filp, device *dev, const bin_attribute *attr, char *buf, loff_t off, size_t count);
};

struct attribute_group {
  const char *name;  // null: the files stand in the device's own folder
  attribute **attrs;
  const bin_attribute *const *bin_attrs;
  // Size of a byte-stream file per device; null: the attribute's own size.
  size_t (*bin_size)(device *dev, const bin_attribute *attr, int index);
};

struct device_class {
  const char *name;
  // Given to every device created in the class after they are set.
  const attribute_group **dev_groups;
  uint32_t reserved[6];
};

#define __ATTR(_name, _mode, _show, _store) \
  { {#_name, _mode}, _show, _store }
#define DEVICE_ATTR(_name, _mode, _show, _store) \
  device_attribute dev_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define DEVICE_ATTR_RW(_name) DEVICE_ATTR(_name, 0644, _name##_show, _name##_store)
#define BIN_ATTR(_name, _mode, _read, _write, _size) \
  bin_attribute bin_attr_##_name = {{#_name, _mode}, _size, _read, _write}

extern "C" device_class *class_create(const char *name);
extern "C" void class_destroy(const device_class *cls);
extern "C" device *device_create(const device_class *cls, device *parent, uint32_t devt, void *drvdata,
                                 const char *fmt, ...) __attribute__((format(printf, 5, 6)));
// The device and its files are gone when this returns, and no handler of
// the device runs any more.
extern "C" void device_unregister(device *dev);
