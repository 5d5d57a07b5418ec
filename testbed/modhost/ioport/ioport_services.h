// Lookup of the I/O port region services, for the body's table.
#pragma once

#include <cstdint>
#include <string>

bool ioport_service_address(const std::string &name, uintptr_t &address);
