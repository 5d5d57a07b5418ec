// Lookup of the platform bus's exported services, for the body's table.
#pragma once

#include <cstdint>
#include <string>

bool platform_service_address(const std::string &name, uintptr_t &address);
