// The AW88399 HDA side-codec core and its register library, as the I2C
// binding uses them.
#pragma once

#include "kernel/device.h"
#include "regmap/regmap.h"

struct dev_pm_ops;

extern "C" {
// snd-hda-scodec-aw88399 (namespace SND_HDA_SCODEC_AW88399).
extern const dev_pm_ops aw88399_hda_pm_ops;
int aw88399_hda_probe(device *dev, regmap *map);  // an error pointer map is its failure
void aw88399_hda_remove(device *dev);
// snd-soc-aw88399-lib.
extern const regmap_config aw88399_remap_config;
}
