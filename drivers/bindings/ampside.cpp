// AW88399 HDA side codec over I2C: only devices enumerated under the
// codec's ACPI identifier are served; the core gets the I2C register map.
#include "acpi/acpi.h"
#include "i2c/i2c.h"
#include "kernel/errno.h"
#include "kernel/string.h"
#include "module.h"
#include "regmap/regmap.h"
#include "sound/aw88399.h"

static int aw88399_hda_i2c_probe(i2c_client *clt) {
  if (!strstr(dev_name(&clt->dev), "AWDZ8399")) return -ENODEV;

  regmap *map = __devm_regmap_init_i2c(clt, &aw88399_remap_config, nullptr, nullptr);
  return aw88399_hda_probe(&clt->dev, map);
}

static void aw88399_hda_i2c_remove(i2c_client *clt) { aw88399_hda_remove(&clt->dev); }

static const acpi_device_id aw88399_acpi_hda_match[] = {{"AWDZ8399", 0, 0, 0}, {}};
MODULE_DEVICE_TABLE(acpi, aw88399_acpi_hda_match);

// Not marked for aliases: the ACPI identifier loads the module.
static const i2c_device_id aw88399_hda_i2c_id[] = {{"aw88399-hda", 0}, {}};

static i2c_driver aw88399_hda_i2c_driver = {
    0,
    aw88399_hda_i2c_probe,
    aw88399_hda_i2c_remove,
    nullptr,
    {"aw88399-hda",
     nullptr,
     nullptr,
     nullptr,
     aw88399_acpi_hda_match,
     nullptr,
     nullptr,
     &aw88399_hda_pm_ops,
     {}},
    aw88399_hda_i2c_id,
    {},
};

static int __init aw88399_hda_i2c_driver_init(void) {
  return i2c_register_driver(THIS_MODULE, &aw88399_hda_i2c_driver);
}
module_init(aw88399_hda_i2c_driver_init);

static void __exit aw88399_hda_i2c_driver_exit(void) { i2c_del_driver(&aw88399_hda_i2c_driver); }
module_exit(aw88399_hda_i2c_driver_exit);

MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
MODULE_IMPORT_NS("SND_HDA_SCODEC_AW88399");
MODULE_DESCRIPTION("HDA AW88399 I2C driver");
