// CS42448/CS42888 over SPI: the core's register-map configuration with the
// SPI framing (16-bit register field led by the chip address byte), then
// runtime power management once the core has the device.
#include "kernel/devres.h"
#include "kernel/errno.h"
#include "kernel/of.h"
#include "kernel/pm_runtime.h"
#include "module.h"
#include "regmap/regmap.h"
#include "sound/cs42xx8.h"
#include "spi/spi.h"

// Connects a codec on the SPI bus to the shared codec core. Probe takes the chip's driver data
// from the match tables, builds a register map from an adapted copy of the core's configuration,
// and passes both to the core probe. Runtime power management is enabled only once that succeeds,
// and remove disables it again. Both match tables point at the same two data records, so a chip is
// handled alike whichever table matched it.
static int cs42xx8_spi_probe(spi_device *spi) {
  auto *data = static_cast<const cs42xx8_driver_data *>(spi_get_device_match_data(spi));
  if (!data) return dev_err_probe(&spi->dev, -EINVAL, "failed to find driver data\n");

  // Copied by value, so the SPI changes do not reach the core's shared configuration.
  regmap_config config = cs42xx8_regmap_config;
  config.reg_bits = 16;
  // The mask is ORed into the first byte sent: a read of register 0x01 starts 0x9F 0x01, a write
  // 0x9E 0x01.
  config.read_flag_mask = 0x9F;
  config.write_flag_mask = 0x9E;

  regmap *map = __devm_regmap_init_spi(spi, &config, nullptr, nullptr);
  int ret = cs42xx8_probe(&spi->dev, map, data);
  if (ret == 0) {
    // Enabling comes first, because an idle request is refused while runtime PM is disabled.
    pm_runtime_enable(&spi->dev);
    pm_request_idle(&spi->dev);
  }
  return ret;
}

static void cs42xx8_spi_remove(spi_device *spi) { pm_runtime_disable(&spi->dev); }

static const spi_device_id cs42xx8_spi_id[] = {
    {"cs42448", reinterpret_cast<uintptr_t>(&cs42448_data)},
    {"cs42888", reinterpret_cast<uintptr_t>(&cs42888_data)},
    {},
};
MODULE_DEVICE_TABLE(spi, cs42xx8_spi_id);

static const of_device_id cs42xx8_of_match[] = {
    {"", "", "cirrus,cs42448", &cs42448_data},
    {"", "", "cirrus,cs42888", &cs42888_data},
    {},
};
MODULE_DEVICE_TABLE(of, cs42xx8_of_match);

static spi_driver cs42xx8_spi_driver = {
    cs42xx8_spi_id,
    cs42xx8_spi_probe,
    cs42xx8_spi_remove,
    nullptr,
    {"cs42xx8", nullptr, nullptr, cs42xx8_of_match, nullptr, nullptr, nullptr, &cs42xx8_pm, {}},
};

static int __init cs42xx8_spi_driver_init(void) {
  return __spi_register_driver(THIS_MODULE, &cs42xx8_spi_driver);
}
module_init(cs42xx8_spi_driver_init);

static void __exit cs42xx8_spi_driver_exit(void) { driver_unregister(&cs42xx8_spi_driver.driver); }
module_exit(cs42xx8_spi_driver_exit);

MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
MODULE_DESCRIPTION("Cirrus Logic CS42448/CS42888 codec SPI bus driver");
