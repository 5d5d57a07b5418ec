// Lookup of the PCI, SPI, ACPI, register-map and runtime-PM sides'
// exported services, for the body's table.
#pragma once

#include <cstdint>
#include <string>

bool bus_service_address(const std::string &name, uintptr_t &address);
