// Versal SysMon over I2C: every register access is one 8-byte instruction
// frame written to the chip, followed by a 4-byte read for reads.
#include "hwmon/versal_sysmon.h"
#include "i2c/i2c.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "kernel/of.h"
#include "module.h"
#include "regmap/regmap.h"

// Registers a driver that gives the SysMon core a register map carried over I2C. Probe creates the
// map with the client as its context, and the map's read and write callbacks get that client back
// for each access. Both callbacks build the same kind of frame and send it through one helper; a
// read then fetches its reply in a second transfer.
constexpr int sysmon_frame_size = 8, sysmon_data_size = 4;
constexpr uint8_t sysmon_instruction_read = 0x04, sysmon_instruction_write = 0x08;

static void sysmon_i2c_frame(uint8_t *frame, unsigned int reg, unsigned int val, uint8_t instruction) {
  // The chip is addressed in 32-bit words while the map uses byte offsets: 0x24C0 becomes word
  // 0x930, sent as 0x30 then 0x09.
  unsigned int word = reg >> 2;
  frame[0] = uint8_t(val);
  frame[1] = uint8_t(val >> 8);
  frame[2] = uint8_t(val >> 16);
  frame[3] = uint8_t(val >> 24);
  frame[4] = uint8_t(word);
  frame[5] = uint8_t(word >> 8);
  frame[6] = instruction;
  frame[7] = 0;
}

static int sysmon_i2c_send(i2c_client *client, uint8_t *frame) {
  int ret = i2c_transfer_buffer_flags(client, reinterpret_cast<char *>(frame), sysmon_frame_size, 0);
  if (ret < 0) return ret;
  // The transfer returns a byte count, which is turned into 0 for success; a short transfer counts
  // as an I/O error.
  return ret == sysmon_frame_size ? 0 : -EIO;
}

static int sysmon_i2c_reg_write(void *context, unsigned int reg, unsigned int val) {
  uint8_t frame[sysmon_frame_size];
  sysmon_i2c_frame(frame, reg, val, sysmon_instruction_write);
  return sysmon_i2c_send(static_cast<i2c_client *>(context), frame);
}

static int sysmon_i2c_reg_read(void *context, unsigned int reg, unsigned int *val) {
  auto *client = static_cast<i2c_client *>(context);
  uint8_t frame[sysmon_frame_size];
  // A read carries no value, but the frame keeps its full length with zeros in the data bytes.
  sysmon_i2c_frame(frame, reg, 0, sysmon_instruction_read);
  // The instruction must go out first, since it tells the chip which register the following read
  // returns.
  int ret = sysmon_i2c_send(client, frame);
  if (ret) return ret;

  uint8_t data[sysmon_data_size];
  ret = i2c_transfer_buffer_flags(client, reinterpret_cast<char *>(data), sysmon_data_size, I2C_M_RD);
  if (ret < 0) return ret;
  // A short reply is refused before the bytes are combined, so *val is written only from four
  // received bytes, lowest first.
  if (ret != sysmon_data_size) return -EIO;
  *val = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  return 0;
}

// Offsets stop at 0x24C0, so the word address always fits its 16 bits.
static const regmap_config sysmon_i2c_regmap_config = {
    nullptr,       32, 4, 32, nullptr, nullptr, sysmon_i2c_reg_read, sysmon_i2c_reg_write, 0x24C0,
    REGCACHE_NONE, 0,  0};

static int sysmon_i2c_probe(i2c_client *client) {
  // No bus is given, so the map works through the callbacks in the config. It is device-managed
  // and released with the device, and the driver has no remove callback.
  regmap *map =
      __devm_regmap_init(&client->dev, nullptr, client, &sysmon_i2c_regmap_config, nullptr, nullptr);
  if (IS_ERR(map)) return int(PTR_ERR(map));
  return devm_versal_sysmon_core_probe(&client->dev, map);
}

// The empty last entry ends the table; the same holds for the device-tree table below.
static const i2c_device_id sysmon_i2c_id_table[] = {{"versal-sysmon", 0}, {}};
MODULE_DEVICE_TABLE(i2c, sysmon_i2c_id_table);

static const of_device_id sysmon_i2c_of_match_table[] = {{"", "", "xlnx,versal-sysmon", nullptr}, {}};
MODULE_DEVICE_TABLE(of, sysmon_i2c_of_match_table);

static i2c_driver sysmon_i2c_driver = {
    0,
    sysmon_i2c_probe,
    nullptr,
    nullptr,
    {KBUILD_MODNAME, nullptr, nullptr, sysmon_i2c_of_match_table, nullptr, nullptr, nullptr, nullptr, {}},
    sysmon_i2c_id_table,
    {},
};

static int __init sysmon_i2c_driver_init(void) {
  return i2c_register_driver(THIS_MODULE, &sysmon_i2c_driver);
}
module_init(sysmon_i2c_driver_init);

static void __exit sysmon_i2c_driver_exit(void) { i2c_del_driver(&sysmon_i2c_driver); }
module_exit(sysmon_i2c_driver_exit);

MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
MODULE_AUTHOR("SysMon maintainers <sysmon@bootimage.invalid>");
MODULE_IMPORT_NS("VERSAL_SYSMON");
MODULE_DESCRIPTION("AMD Versal SysMon I2C Driver");
