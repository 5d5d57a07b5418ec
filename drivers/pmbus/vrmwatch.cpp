// Infineon XDPE1A2G5B/7B two-output voltage regulators. Their output
// voltage format is chosen by the device's configuration, so each bound
// device gets its own copy of the description, amended once VOUT_MODE is
// read.
#include "module.h"

#include "i2c/i2c.h"
#include "kernel/devres.h"
#include "kernel/errno.h"
#include "kernel/of.h"
#include "pmbus/pmbus.h"
#include "regulator/driver.h"

MODULE_DESCRIPTION("PMBus driver for Infineon XDPE1A2G5B/7B");
MODULE_IMPORT_NS("PMBUS");

namespace {

constexpr int vrmwatch_pages = 2;
// VOUT_MODE: bits 5-7 the mode, bits 0-4 its parameter.
constexpr int vout_mode_linear = 0;
constexpr int vout_mode_vid = 1;
// The one VID parameter these regulators are driven with, and the core's
// code of the VID table that reads it.
constexpr int vout_vid_parameter = 0x1E;
constexpr int vrmwatch_vid_table = 5;

int vrmwatch_identify(i2c_client *client, pmbus_chip_info *info) {
  int vout_mode = pmbus_read_byte_data(client, 0, PMBUS_VOUT_MODE);
  if (vout_mode < 0) return vout_mode;

  switch (vout_mode >> 5) {
    case vout_mode_linear:
      info->data_format[PSC_VOLTAGE_OUT] = PMBUS_FORMAT_LINEAR;
      return 0;
    case vout_mode_vid:
      info->data_format[PSC_VOLTAGE_OUT] = PMBUS_FORMAT_VID;
      if ((vout_mode & 0x1F) != vout_vid_parameter) return -EINVAL;
      for (int page = 0; page < vrmwatch_pages; ++page) info->vid_table_code[page] = vrmwatch_vid_table;
      return 0;
    default:
      return -ENODEV;
  }
}

// One regulator per output, numbered like the pages.
const regulator_desc vrmwatch_reg_desc[] = {
    {.name = "vout0",
     .init_cb = pmbus_regulator_init_cb,
     .id = 0,
     .ops = &pmbus_regulator_ops,
     .owner = THIS_MODULE},
    {.name = "vout1",
     .init_cb = pmbus_regulator_init_cb,
     .id = 1,
     .ops = &pmbus_regulator_ops,
     .owner = THIS_MODULE},
};

pmbus_chip_info vrmwatch_info = {
    .page_count = vrmwatch_pages,
    .page_caps = {0xF67D, 0x707D},
    .identify_hook = vrmwatch_identify,
    .regulator_count = vrmwatch_pages,
    .regulators = vrmwatch_reg_desc,
};

int vrmwatch_probe(i2c_client *client) {
  auto *info = static_cast<pmbus_chip_info *>(
      devm_kmemdup(&client->dev, &vrmwatch_info, sizeof vrmwatch_info, GFP_KERNEL));
  if (!info) return -ENOMEM;
  return pmbus_do_probe(client, info);
}

const i2c_device_id vrmwatch_id[] = {
    {"xdpe1a2g5b", 0},
    {"vrmwatch", 0},
    {},
};
MODULE_DEVICE_TABLE(i2c, vrmwatch_id);

const of_device_id vrmwatch_of_match[] = {
    {.compatible = "infineon,xdpe1a2g5b"},
    {.compatible = "infineon,vrmwatch"},
    {},
};
MODULE_DEVICE_TABLE(of, vrmwatch_of_match);

i2c_driver vrmwatch_driver = {
    .probe = vrmwatch_probe,
    .driver = {.name = "vrmwatch"},
    .id_table = vrmwatch_id,
};

}  // namespace

static int __init vrmwatch_driver_init() { return i2c_register_driver(THIS_MODULE, &vrmwatch_driver); }

static void __exit vrmwatch_driver_exit() { i2c_del_driver(&vrmwatch_driver); }

module_init(vrmwatch_driver_init);
module_exit(vrmwatch_driver_exit);
