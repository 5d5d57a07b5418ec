// Stand-in for the ICM-42607 core: keeps the map in its state record and
// runs the binding's bus set-up on it, as the core does while it sets the
// chip up.
#include "iio/inv_icm42607.h"
#include "module.h"
#include "sibling_records.h"

// The probe stores its arguments in a global record and state, runs the caller's bus set-up on
// that state and returns a result that the record can override. The chip descriptions, register
// map configuration and power callbacks are exported in the same symbol namespace as the probe.
struct inv_icm42607_chip {
  const char *name;
  uint8_t whoami;
};

struct dev_pm_ops {
  int (*suspend)(device *dev);
  int (*resume)(device *dev);
};

static int icm_suspend(device *) { return 0; }
static int icm_resume(device *) { return 0; }

extern "C" {

// The call count accumulates over probes, while the other fields written here keep only the latest
// one.
icm42607_core_record icm42607_core_record;
inv_icm42607_state icm42607_core_state;

const regmap_config inv_icm42607_regmap_config = {
    "inv_icm42607", 8, 0, 8, nullptr, nullptr, nullptr, nullptr, 0x7F, REGCACHE_NONE, 0, 0};
EXPORT_SYMBOL_NS(inv_icm42607_regmap_config, "IIO_ICM42607");
const inv_icm42607_chip inv_icm42607_hw_data = {"icm42607", 0x60};
EXPORT_SYMBOL_NS(inv_icm42607_hw_data, "IIO_ICM42607");
const inv_icm42607_chip inv_icm42607p_hw_data = {"icm42607p", 0x61};
EXPORT_SYMBOL_NS(inv_icm42607p_hw_data, "IIO_ICM42607");
const dev_pm_ops inv_icm42607_pm_ops = {icm_suspend, icm_resume};
EXPORT_SYMBOL_NS(inv_icm42607_pm_ops, "IIO_ICM42607");

int inv_icm42607_core_probe(regmap *map, const inv_icm42607_chip *chip, inv_icm42607_bus_setup bus_setup) {
  icm42607_core_record.calls++;
  icm42607_core_record.map = map;
  icm42607_core_record.chip = chip;
  // The cast erases the parameter type for storage; the pointer must be cast back before it is
  // called.
  icm42607_core_record.bus_setup = reinterpret_cast<int (*)(void *)>(bus_setup);
  // The callback receives only the state, so the map must be in place before it runs.
  icm42607_core_state.map = map;
  icm42607_core_state.hw = chip;
  icm42607_core_record.bus_setup_result = bus_setup(&icm42607_core_state);
  // A nonzero answer replaces the set-up's result, but only after the set-up has run and been
  // recorded; with answer 0 the set-up's own result is returned.
  if (icm42607_core_record.answer) return icm42607_core_record.answer;
  return icm42607_core_record.bus_setup_result;
}
EXPORT_SYMBOL_NS(inv_icm42607_core_probe, "IIO_ICM42607");

}  // extern "C"

MODULE_DESCRIPTION("ICM-42607 core stand-in");
