// ICM-42607 over SPI: checks the bus mode, makes the SPI register map and
// gives the core the SPI set-up of the sensor's interface registers.
#include "iio/inv_icm42607.h"
#include "kernel/devres.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "kernel/of.h"
#include "module.h"
#include "regmap/regmap.h"
#include "spi/spi.h"

// Interface configuration: SPI only, 4-wire, and the SPI bus settings.
static int imuquad_bus_setup(inv_icm42607_state *st) {
  // Each step changes only the bits in its mask: at register 0x05, mask 0x07 with value 0x05 turns
  // 0xFA into 0xFD. The first failure ends the sequence and leaves the earlier changes in place.
  int ret = regmap_update_bits(st->map, 0x01, 0x04, 0x04);
  if (ret) return ret;
  ret = regmap_update_bits(st->map, 0x36, 0x0C, 0x00);
  if (ret) return ret;
  ret = regmap_update_bits(st->map, 0x05, 0x07, 0x05);
  if (ret) return ret;
  return regmap_update_bits(st->map, 0x35, 0x03, 0x03);
}

static int inv_icm42607_probe(spi_device *spi) {
  auto *chip = static_cast<const inv_icm42607_chip *>(spi_get_device_match_data(spi));
  if (!chip) return dev_err_probe(&spi->dev, -ENODATA, "Failed to get SPI data\n");

  // The bus setup selects 4-wire operation, so a 3-wire bus is turned away before any register is
  // touched.
  if (spi->mode & SPI_3WIRE) return dev_err_probe(&spi->dev, -ENODEV, "SPI 3-wire mode not supported\n");

  regmap *map = __devm_regmap_init_spi(spi, &inv_icm42607_regmap_config, nullptr, nullptr);
  // Failure arrives as an error pointer rather than null, with the errno encoded in it.
  if (IS_ERR(map)) return dev_err_probe(&spi->dev, int(PTR_ERR(map)), "Failed to register spi regmap\n");

  // The setup goes along as a callback because it needs an inv_icm42607_state, which this function
  // does not have.
  return inv_icm42607_core_probe(map, chip, imuquad_bus_setup);
}

// Both tables lead to the same chip records; here the address travels as an integer and probe
// casts it back.
static const spi_device_id imuquad_id_table[] = {
    {"icm42607", reinterpret_cast<uintptr_t>(&inv_icm42607_hw_data)},
    {"icm42607p", reinterpret_cast<uintptr_t>(&inv_icm42607p_hw_data)},
    {},
};
MODULE_DEVICE_TABLE(spi, imuquad_id_table);

static const of_device_id inv_icm42607_of_matches[] = {
    {"", "", "invensense,icm42607", &inv_icm42607_hw_data},
    {"", "", "invensense,icm42607p", &inv_icm42607p_hw_data},
    {},
};
MODULE_DEVICE_TABLE(of, inv_icm42607_of_matches);

// No remove hook is set: the register map is device-managed and is released when the device is
// unbound.
static spi_driver inv_icm42607_driver = {
    imuquad_id_table,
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
};

static int __init inv_icm42607_driver_init(void) {
  return __spi_register_driver(THIS_MODULE, &inv_icm42607_driver);
}
module_init(inv_icm42607_driver_init);

static void __exit inv_icm42607_driver_exit(void) { driver_unregister(&inv_icm42607_driver.driver); }
module_exit(inv_icm42607_driver_exit);

MODULE_IMPORT_NS("IIO_ICM42607");
MODULE_DESCRIPTION("InvenSense ICM-42607 SPI driver");
MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
