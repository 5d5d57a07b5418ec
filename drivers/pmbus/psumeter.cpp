// Murata D1U74T-W power supplies: identified by manufacturer and model,
// then described to the PMBus core as they are; no register needs fixing.
#include "module.h"

#include "i2c/i2c.h"
#include "kernel/devres.h"
#include "kernel/errno.h"
#include "kernel/of.h"
#include "kernel/string.h"
#include "pmbus/pmbus.h"

// Binds an I2C device to the PMBus core only after two block reads confirm what it is. Module init
// registers the driver; on a match the probe reads the manufacturer, then the model, and passes
// the client to pmbus_do_probe with one description shared by all bound devices. A failed step
// ends the probe with a negative errno.
MODULE_DESCRIPTION("PMBus driver for Murata D1U74T-W power supplies");
MODULE_IMPORT_NS("PMBUS");

namespace {

constexpr char psumeter_mfr_id[] = "Murata-PS";
constexpr char psumeter_model[] = "D1U74T-W";

pmbus_chip_info psumeter_info = {
    .page_count = 1,
    .page_caps = {0x1FEBD},
};

int psumeter_probe(i2c_client *client) {
  device *dev = &client->dev;
  // Two bytes longer than the largest SMBus block, so even a full block leaves room for the
  // terminator stored at text[count].
  uint8_t text[I2C_SMBUS_BLOCK_MAX + 2] = {};
  const char *read = reinterpret_cast<const char *>(text);

  int count = i2c_smbus_read_block_data(client, PMBUS_MFR_ID, text);
  if (count < 0) return dev_err_probe(dev, count, "Failed to read PMBUS_MFR_ID\n");
  // The length must be exactly 9, the characters of Murata-PS without its terminator, so a longer
  // name with the same beginning is refused.
  if (count != int(sizeof psumeter_mfr_id - 1) ||
      strncmp(read, psumeter_mfr_id, sizeof psumeter_mfr_id - 1)) {
    text[count] = 0;
    return dev_err_probe(dev, -ENODEV, "Unsupported Manufacturer ID '%s'\n", read);
  }

  // Longer model texts name variants of the same supply.
  count = i2c_smbus_read_block_data(client, PMBUS_MFR_MODEL, text);
  if (count < 0) return dev_err_probe(dev, count, "Failed to read PMBUS_MFR_MODEL\n");
  if (count < int(sizeof psumeter_model - 1) || strncmp(read, psumeter_model, sizeof psumeter_model - 1)) {
    // The buffer still holds the end of the manufacturer text: without this terminator a 3-byte
    // model ABC would print as ABCata-PS.
    text[count] = 0;
    return dev_err_probe(dev, -ENODEV, "Model '%s' not supported\n", read);
  }

  int err = pmbus_do_probe(client, &psumeter_info);
  if (err) return dev_err_probe(dev, err, "Failed to probe\n");
  return 0;
}

const i2c_device_id psumeter_id[] = {
    {"psumeter", 0},
    {},
};
MODULE_DEVICE_TABLE(i2c, psumeter_id);

const of_device_id psumeter_of_match[] = {
    {.compatible = "murata,psumeter"},
    {},
};
MODULE_DEVICE_TABLE(of, psumeter_of_match);

i2c_driver psumeter_driver = {
    .probe = psumeter_probe,
    .driver = {.name = "psumeter", .of_match_table = psumeter_of_match},
    .id_table = psumeter_id,
};

}  // namespace

static int __init psumeter_driver_init() { return i2c_register_driver(THIS_MODULE, &psumeter_driver); }

static void __exit psumeter_driver_exit() { i2c_del_driver(&psumeter_driver); }

module_init(psumeter_driver_init);
module_exit(psumeter_driver_exit);
