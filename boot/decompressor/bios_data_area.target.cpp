// The BIOS data area read by physical address.
#include "bios_data_area.h"

#include "physical_memory.h"

uint16_t bios_ebda_segment() { return phys_read16(0x40E); }
