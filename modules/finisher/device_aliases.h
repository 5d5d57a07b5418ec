// Aliases that the build derives from a marked identifier table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Entry size of an identifier table of the bus, 0 for an unknown bus.
uint32_t device_table_entry_size(const std::string &bus);

// Appends the aliases of the table's entries, last entry first; all-zero
// entries yield nothing. The table must be whole entries of its bus.
bool device_table_aliases(const std::string &bus, const uint8_t *table, uint32_t size,
                          std::vector<std::string> &aliases, std::string &error);
