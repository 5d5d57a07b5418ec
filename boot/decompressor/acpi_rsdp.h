// Finding the ACPI root pointer for the kernel body.
#pragma once
#include <stdint.h>

// The loader's address when it gave one, else the firmware's configuration
// table, else a scan of the BIOS areas; 0 when found nowhere.
uint64_t find_acpi_rsdp();
