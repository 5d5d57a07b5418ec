// What bios_ebda_segment() answers on the host.
#pragma once
#include <stdint.h>

namespace bios_data_area_fake {
extern uint16_t ebda_segment;
}
