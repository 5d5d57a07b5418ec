/* Offsets of the block's fields that assembly reads; boot_params.h checks
 * each against the record. */
#pragma once

#define BP_SCRATCH_WORD 0x1E4
#define BP_PM_ALIGNMENT 0x230
#define BP_INIT_AREA_SIZE 0x260
