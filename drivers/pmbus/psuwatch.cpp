// Sony APS-379 power supply. The device reports its output voltage in a
// form the PMBus core cannot read directly and answers limit registers it
// does not implement, so hooks fix the one and hide the others.
#include "module.h"

#include "i2c/i2c.h"
#include "kernel/device.h"
#include "kernel/errno.h"
#include "kernel/of.h"
#include "kernel/string.h"
#include "pmbus/pmbus.h"

MODULE_DESCRIPTION("PMBus driver for Sony APS-379");
MODULE_IMPORT_NS("PMBUS");

namespace {

// Linear format with exponent -4: output voltages count in 1/16 V.
constexpr int psuwatch_vout_mode = 0x1C;

int psuwatch_read_byte_data(i2c_client *, int, int reg) {
  return reg == PMBUS_VOUT_MODE ? psuwatch_vout_mode : -ENODATA;
}

// READ_VOUT holds an 11-bit two's-complement mantissa; a negative output
// voltage makes no sense for a supply and reads as 0.
int psuwatch_read_vout(i2c_client *client) {
  int word = pmbus_read_word_data(client, 0, PMBUS_PHASE_NONE, PMBUS_READ_VOUT);
  if (word < 0) return word;
  return word & 0x400 ? 0 : word & 0x3FF;
}

int psuwatch_read_word_data(i2c_client *client, int, int, int reg) {
  switch (reg) {
    case PMBUS_READ_VOUT:
      return psuwatch_read_vout(client);
    case PMBUS_VOUT_OV_FAULT_LIMIT:
    case PMBUS_VOUT_OV_WARN_LIMIT:
    case PMBUS_VOUT_UV_WARN_LIMIT:
    case PMBUS_VOUT_UV_FAULT_LIMIT:
    case PMBUS_IOUT_OC_FAULT_LIMIT:
    case PMBUS_IOUT_OC_WARN_LIMIT:
    case PMBUS_IOUT_UC_FAULT_LIMIT:
    case PMBUS_OT_FAULT_LIMIT:
    case PMBUS_OT_WARN_LIMIT:
    case PMBUS_UT_WARN_LIMIT:
    case PMBUS_UT_FAULT_LIMIT:
    case PMBUS_POUT_OP_WARN_LIMIT:
    case PMBUS_PIN_OP_WARN_LIMIT:
    case PMBUS_MFR_IIN_MAX:
    case PMBUS_MFR_PIN_MAX:
    case PMBUS_MFR_VOUT_MIN:
    case PMBUS_MFR_VOUT_MAX:
    case PMBUS_MFR_IOUT_MAX:
    case PMBUS_MFR_POUT_MAX:
    case PMBUS_MFR_MAX_TEMP_1:
      return -ENXIO;
    default:
      return -ENODATA;
  }
}

pmbus_chip_info psuwatch_info = {
    .page_count = 1,
    .page_caps = {0x2F4},
    .read_byte_hook = psuwatch_read_byte_data,
    .read_word_hook = psuwatch_read_word_data,
};

const i2c_device_id psuwatch_id[] = {
    {"psuwatch", 0},
    {},
};
MODULE_DEVICE_TABLE(i2c, psuwatch_id);

const of_device_id psuwatch_of_match[] = {
    {.compatible = "sony,psuwatch"},
    {},
};
MODULE_DEVICE_TABLE(of, psuwatch_of_match);

// Models carry a suffix after the product name; only the product name counts.
constexpr char psuwatch_model[] = "APS-379";

int psuwatch_probe(i2c_client *client) {
  device *dev = &client->dev;
  uint8_t model[I2C_SMBUS_BLOCK_MAX + 1] = {};

  if (!i2c_check_functionality(client->adapter, I2C_FUNC_SMBUS_READ_BYTE_DATA |
                                                    I2C_FUNC_SMBUS_READ_WORD_DATA |
                                                    I2C_FUNC_SMBUS_READ_BLOCK_DATA))
    return -ENODEV;

  int count = i2c_smbus_read_block_data(client, PMBUS_MFR_MODEL, model);
  if (count < 0) {
    dev_err(dev, "Failed to read Manufacturer Model\n");
    return count;
  }
  if (strncasecmp(reinterpret_cast<const char *>(model), psuwatch_model, sizeof psuwatch_model - 1)) {
    model[count] = 0;
    dev_err(dev, "Unsupported Manufacturer Model '%s'\n", model);
    return -ENODEV;
  }
  return pmbus_do_probe(client, &psuwatch_info);
}

i2c_driver psuwatch_driver = {
    .probe = psuwatch_probe,
    .driver = {.name = "psuwatch"},
    .id_table = psuwatch_id,
};

}  // namespace

static int __init psuwatch_driver_init() { return i2c_register_driver(THIS_MODULE, &psuwatch_driver); }

static void __exit psuwatch_driver_exit() { i2c_del_driver(&psuwatch_driver); }

module_init(psuwatch_driver_init);
module_exit(psuwatch_driver_exit);
