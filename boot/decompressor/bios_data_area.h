// The BIOS data area word that locates the extended BIOS data area. It lies
// in the first page, which host tests cannot map, so it has a host stand-in.
#pragma once
#include <stdint.h>

// The real-mode segment stored at physical address 0x40E.
uint16_t bios_ebda_segment();
