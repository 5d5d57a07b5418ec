// The decompressor's main sequence, called once by the head tail on the
// boot stack, and its steps.
#pragma once
#include <stdint.h>

#include "boot_params.h"

// Returns the kernel body's physical entry address; every failure stops
// the machine instead.
extern "C" uint32_t decompressor_main(boot_params *block, uint32_t output);

// Makes the block the one in use, clears load_flags bit 1, settles the
// memory-encryption request and sanitizes an uncleared block.
void record_boot_block(boot_params *block);
// CRTC port, text buffer and size of the text screen.
void set_console_geometry(const screen_info &screen);
// Stops the machine unless the unpacking may go ahead.
void check_unpack_destination(uint32_t output, uint32_t virt_offset);
