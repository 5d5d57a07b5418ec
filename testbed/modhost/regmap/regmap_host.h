// Register maps as tests use them: the accesses a core driver would make
// through a map that a module created.
#pragma once

#include "regmap/regmap.h"

int regmap_read(regmap *map, unsigned int reg, unsigned int *val);
int regmap_write(regmap *map, unsigned int reg, unsigned int val);
// The configuration the map was created with (a copy).
const regmap_config *regmap_host_config(const regmap *map);
