// The sanitize step that drops what an uncleared block may carry.
#include "sanitize_params.h"

#include "boot_string.h"

const sanitize_keep_range sanitize_keep_ranges[20] = {
    {0x000, 64}, {0x040, 20}, {0x058, 8},   {0x060, 16},   {0x080, 16},  {0x090, 16}, {0x0A0, 16},
    {0x0B0, 16}, {0x1C0, 32}, {0x1E0, 4},   {0x1E4, 4},    {0x1E8, 1},   {0x1E9, 1},  {0x1EA, 1},
    {0x290, 64}, {0x1EC, 1},  {0x1F1, 123}, {0x2D0, 2560}, {0xD00, 492}, {0x13C, 4},
};

// In the zero-initialised data: the boot stack is too small for it.
static uint8_t sanitize_scratch[sizeof(boot_params)];

void sanitize_boot_params(boot_params *block) {
  if (!block->block_sentinel) return;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(block);
  memset(sanitize_scratch, 0, sizeof(sanitize_scratch));
  for (const sanitize_keep_range &keep : sanitize_keep_ranges)
    memcpy(sanitize_scratch + keep.offset, bytes + keep.offset, keep.length);
  memcpy(bytes, sanitize_scratch, sizeof(sanitize_scratch));
}
