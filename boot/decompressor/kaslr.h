// Random choice of the kernel body's physical load address.
#pragma once
#include <stdint.h>

// Picks a 16 MiB-aligned address inside usable RAM, clear of everything that
// must survive the unpacking. On success *output and *virt_offset receive it;
// when nothing fits *virt_offset becomes 0; after "nokaslr" both stay.
void choose_load_address(uint32_t input, uint32_t input_size, uint32_t *output, uint32_t output_size,
                         uint32_t *virt_offset);
