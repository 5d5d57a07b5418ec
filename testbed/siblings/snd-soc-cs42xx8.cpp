// Stand-in for the CS42448/CS42888 codec core: its register-map
// configuration, chip descriptions and power operations, and a probe that
// records what it is handed.
#include "kernel/err.h"
#include "module.h"
#include "sibling_records.h"
#include "sound/cs42xx8.h"

// Exports constant chip descriptions, a register-map configuration and power operations that do
// nothing but succeed, for a bus driver to pass on or refer to. The probe stores its arguments in
// the global record first and only then picks its return value.
struct cs42xx8_driver_data {
  const char *name;
  int num_adcs;
};

struct dev_pm_ops {
  int (*suspend)(device *dev);
  int (*resume)(device *dev);
};

static int cs_suspend(device *) { return 0; }
static int cs_resume(device *) { return 0; }
// Register 0x19 alone bypasses the flat cache and is read from the chip each time; others may be
// answered from the cache.
static bool cs42xx8_volatile_register(device *, unsigned int reg) { return reg == 0x19; }

extern "C" {

cs42xx8_core_record cs42xx8_core_record;

const regmap_config cs42xx8_regmap_config = {
    "cs42xx8", 8, 1, 8, nullptr, cs42xx8_volatile_register, nullptr, nullptr, 0x1A, REGCACHE_FLAT, 0, 0};
EXPORT_SYMBOL(cs42xx8_regmap_config);
const cs42xx8_driver_data cs42448_data = {"cs42448", 3};
EXPORT_SYMBOL(cs42448_data);
const cs42xx8_driver_data cs42888_data = {"cs42888", 2};
EXPORT_SYMBOL(cs42888_data);
const dev_pm_ops cs42xx8_pm = {cs_suspend, cs_resume};
EXPORT_SYMBOL(cs42xx8_pm);

int cs42xx8_probe(device *dev, regmap *map, const cs42xx8_driver_data *data) {
  cs42xx8_core_record.calls++;
  cs42xx8_core_record.dev = dev;
  cs42xx8_core_record.map = map;
  cs42xx8_core_record.data = data;
  // A failed map wins over the test's answer, and the call has already been recorded by then.
  if (IS_ERR(map)) return int(PTR_ERR(map));
  return cs42xx8_core_record.answer;
}
EXPORT_SYMBOL(cs42xx8_probe);

}  // extern "C"

MODULE_DESCRIPTION("CS42448/CS42888 codec core stand-in");
