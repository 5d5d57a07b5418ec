// The ICM-42607 sensor core, as its bus bindings use it (namespace
// IIO_ICM42607).
#pragma once

#include "regmap/regmap.h"

struct inv_icm42607_chip;  // chip description, the core's own
struct dev_pm_ops;

// The core's state; the bus-setup callback reaches the map through it.
struct inv_icm42607_state {
  regmap *map;
  const inv_icm42607_chip *hw;
};

typedef int (*inv_icm42607_bus_setup)(inv_icm42607_state *st);

extern "C" {
extern const regmap_config inv_icm42607_regmap_config;
extern const inv_icm42607_chip inv_icm42607_hw_data;
extern const inv_icm42607_chip inv_icm42607p_hw_data;
extern const dev_pm_ops inv_icm42607_pm_ops;
int inv_icm42607_core_probe(regmap *map, const inv_icm42607_chip *chip, inv_icm42607_bus_setup bus_setup);
}
