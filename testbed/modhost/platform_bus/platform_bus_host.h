// The body's platform bus as tests drive it: devices with an ACPI
// companion, bound to the driver whose ACPI table lists the companion's
// identifier, and the attribute files of a bound device, named
// "<device>/<file>". Reads and writes call the driver's handlers as the
// body's file layer does; results are byte counts or negative errors.
#pragma once

#include <string>
#include <vector>

#include "acpi/acpi.h"
#include "platform_bus/platform_device.h"

// The device is probed at once when a matching driver is registered.
platform_device *platform_host_add_device(const std::string &name, acpi_device *companion);
void platform_host_remove_device(platform_device *pdev);
bool platform_host_bound(const platform_device *pdev);
int platform_host_last_probe(const platform_device *pdev);  // 1: never probed
bool platform_host_driver_registered(const std::string &name);

std::vector<std::string> platform_file_names(const std::string &device);
int platform_file_mode(const std::string &path);  // or -ENOENT
long platform_file_read(const std::string &path, std::string &out);
long platform_file_write(const std::string &path, const std::string &text);

void platform_host_reset();
