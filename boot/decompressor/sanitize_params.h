// The sanitize step: what an uncleared block keeps.
#pragma once

#include <stdint.h>

#include "boot_params.h"

// Ranges of the block that survive the sanitize step, in the order copied.
struct sanitize_keep_range {
  uint32_t offset;
  uint32_t length;
};
extern const sanitize_keep_range sanitize_keep_ranges[20];

// Keeps only the known fields of a block that the loader did not clear
// (non-zero block_sentinel); a cleared block is left as it is.
void sanitize_boot_params(boot_params *block);
