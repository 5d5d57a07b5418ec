// The Versal SysMon core, as its bus bindings use it (namespace
// VERSAL_SYSMON).
#pragma once

#include "kernel/device.h"
#include "regmap/regmap.h"

extern "C" int devm_versal_sysmon_core_probe(device *dev, regmap *map);
