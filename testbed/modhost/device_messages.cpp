// Device messages: the device's name in front of the text, at its level.
#include <cstdarg>

#include "host_internal.h"
#include "kernel/device.h"

// Formats nothing itself: a name prefix goes to host_vlog with the caller's format and arguments.
// A null or unnamed device gives an empty name, so its messages begin with ": ".
extern "C" const char *modhost_dev_name(const device *dev) {
  return dev && dev->init_name ? dev->init_name : "";
}

// Each use defines one variadic C function with its level fixed.
#define DEVICE_PRINTER(fn, level)                                   \
  extern "C" void fn(const device *dev, const char *fmt, ...) {     \
    va_list args;                                                   \
    va_start(args, fmt);                                            \
    std::string prefix = std::string(modhost_dev_name(dev)) + ": "; \
    host_vlog(level, prefix.c_str(), fmt, args);                    \
    va_end(args);                                                   \
  }
DEVICE_PRINTER(modhost_dev_err, 3)
DEVICE_PRINTER(modhost_dev_warn, 4)
DEVICE_PRINTER(modhost_dev_notice, 5)
DEVICE_PRINTER(modhost_dev_info, 6)
