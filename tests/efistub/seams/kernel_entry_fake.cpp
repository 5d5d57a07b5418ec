/*
 * Throws instead of jumping, so control returns to the test that catches kernel_entered, with both
 * arguments.
 */
#include "kernel_entry_fake.h"

#include "stub_entry.h"

void stub_enter_kernel(uint32_t entry, boot_params *block) { throw kernel_entered{entry, block}; }
