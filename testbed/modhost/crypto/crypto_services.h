// Lookup of the crypto layer's exported services, for the body's table.
#pragma once

#include <cstdint>
#include <string>

bool crypto_service_address(const std::string &name, uintptr_t &address);
