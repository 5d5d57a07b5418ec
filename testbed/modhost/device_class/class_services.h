// Lookup of the exported services of classes, attribute files, identifier
// allocation and text formatting, for the body's table.
#pragma once

#include <cstdint>
#include <string>

bool class_service_address(const std::string &name, uintptr_t &address);
