// ICM-42607 over I2C: makes the I2C register map and gives the core the
// I2C set-up of the sensor's interface registers.
#include "i2c/i2c.h"
#include "iio/inv_icm42607.h"
#include "kernel/devres.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "kernel/of.h"
#include "module.h"
#include "regmap/regmap.h"

// Interface configuration: I2C only, and the I2C bus settings.
static int imutwo_bus_setup(inv_icm42607_state *st) {
  // Only masked bits change: at register 0x04, mask 0x38 with value 0x08 turns 0xFF into 0xCF. A
  // failed step returns at once, without undoing the ones before it.
  int ret = regmap_update_bits(st->map, 0x36, 0x0C, 0x00);
  if (ret) return ret;
  ret = regmap_update_bits(st->map, 0x04, 0x38, 0x08);
  if (ret) return ret;
  // Both bits of the field are written, so a previous 3 becomes 2 instead of keeping its low bit.
  return regmap_update_bits(st->map, 0x35, 0x03, 0x02);
}

static int inv_icm42607_probe(i2c_client *client) {
  // The result is one of the chip records named in the two match tables below.
  auto *chip = static_cast<const inv_icm42607_chip *>(i2c_get_match_data(client));
  if (!chip) return dev_err_probe(&client->dev, -ENODEV, "Failed to get i2c data\n");

  regmap *map = __devm_regmap_init_i2c(client, &inv_icm42607_regmap_config, nullptr, nullptr);
  // The error pointer holds a negative errno, which fits an int.
  if (IS_ERR(map)) return dev_err_probe(&client->dev, int(PTR_ERR(map)), "Failed to register i2c regmap\n");

  // The setup is handed over uncalled, since the state it works on does not exist in this
  // function.
  return inv_icm42607_core_probe(map, chip, imutwo_bus_setup);
}

static const i2c_device_id inv_icm42607_id[] = {
    {"icm42607", reinterpret_cast<uintptr_t>(&inv_icm42607_hw_data)},
    {"icm42607p", reinterpret_cast<uintptr_t>(&inv_icm42607p_hw_data)},
    {},
};
MODULE_DEVICE_TABLE(i2c, inv_icm42607_id);

static const of_device_id inv_icm42607_of_matches[] = {
    {"", "", "invensense,icm42607", &inv_icm42607_hw_data},
    {"", "", "invensense,icm42607p", &inv_icm42607p_hw_data},
    {},
};
MODULE_DEVICE_TABLE(of, inv_icm42607_of_matches);

// There is no remove hook, as the device-managed register map is released on unbinding.
static i2c_driver inv_icm42607_driver = {
    0,
    inv_icm42607_probe,
    nullptr,
    nullptr,
    {KBUILD_MODNAME,
     nullptr,
     nullptr,
     inv_icm42607_of_matches,
     nullptr,
     nullptr,
     nullptr,
     &inv_icm42607_pm_ops,
     {}},
    inv_icm42607_id,
    {},
};

static int __init inv_icm42607_driver_init(void) {
  return i2c_register_driver(THIS_MODULE, &inv_icm42607_driver);
}
module_init(inv_icm42607_driver_init);

// Bound sensors are detached here before the module's code goes away.
static void __exit inv_icm42607_driver_exit(void) { i2c_del_driver(&inv_icm42607_driver); }
module_exit(inv_icm42607_driver_exit);

MODULE_IMPORT_NS("IIO_ICM42607");
MODULE_DESCRIPTION("InvenSense ICM-42607 I2C driver");
MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
