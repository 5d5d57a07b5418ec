// The decompressor's main sequence, called once by the head tail on the
// boot stack.
#pragma once
#include <stdint.h>

#include "boot_params.h"

// Returns the kernel body's physical entry address; every failure stops
// the machine instead.
extern "C" uint32_t decompressor_main(boot_params *block, uint32_t output);
