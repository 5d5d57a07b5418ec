// Stand-in for the AW88399 register library: the chip's register-map
// configuration (8-bit registers, 16-bit values, volatile status).
#include "module.h"
#include "sound/aw88399.h"

// Status and interrupt registers change on their own.
static bool aw88399_volatile_reg(device *, unsigned int reg) { return reg == 0x01 || reg == 0x02; }

extern "C" {

const regmap_config aw88399_remap_config = {
    "aw88399", 8, 1, 16, nullptr, aw88399_volatile_reg, nullptr, nullptr, 0xFF, REGCACHE_NONE, 0, 0};
EXPORT_SYMBOL(aw88399_remap_config);

}  // extern "C"

MODULE_DESCRIPTION("AW88399 register library stand-in");
