// What the host's I2C parts share with each other.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/device.h"

bool i2c_service_address(const std::string &name, uintptr_t &address);
// Frees a device's managed resources, last allocated first.
void devres_release_all(device *dev);
