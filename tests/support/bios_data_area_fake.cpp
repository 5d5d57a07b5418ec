// The BIOS data area's EBDA segment, set by tests.
#include "bios_data_area_fake.h"

#include "bios_data_area.h"

namespace bios_data_area_fake {
uint16_t ebda_segment;
}

uint16_t bios_ebda_segment() { return bios_data_area_fake::ebda_segment; }
