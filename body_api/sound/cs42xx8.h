// The CS42448/CS42888 codec core, as its bus bindings use it.
#pragma once

#include "kernel/device.h"
#include "regmap/regmap.h"

struct cs42xx8_driver_data;  // chip description, the core's own
struct dev_pm_ops;

extern "C" {
extern const regmap_config cs42xx8_regmap_config;
extern const cs42xx8_driver_data cs42448_data;
extern const cs42xx8_driver_data cs42888_data;
extern const dev_pm_ops cs42xx8_pm;
// The map is passed unchecked: an error pointer is the core's failure.
int cs42xx8_probe(device *dev, regmap *map, const cs42xx8_driver_data *data);
}
