// Lookup of the network side's exported services, for the body's table.
#pragma once

#include <cstdint>
#include <string>

bool net_service_address(const std::string &name, uintptr_t &address);
