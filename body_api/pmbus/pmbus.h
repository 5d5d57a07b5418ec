// The PMBus core (sibling module pmbus_core, namespace PMBUS) as its client
// drivers see it: the record that describes a device, and the core's
// services that clients call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "i2c/i2c.h"
#include "regulator/driver.h"

inline constexpr int PMBUS_PAGES = 32;

// PMBus command codes.
inline constexpr uint8_t PMBUS_PAGE = 0x00;
inline constexpr uint8_t PMBUS_VOUT_MODE = 0x20;
inline constexpr uint8_t PMBUS_VOUT_OV_FAULT_LIMIT = 0x40;
inline constexpr uint8_t PMBUS_VOUT_OV_WARN_LIMIT = 0x42;
inline constexpr uint8_t PMBUS_VOUT_UV_WARN_LIMIT = 0x43;
inline constexpr uint8_t PMBUS_VOUT_UV_FAULT_LIMIT = 0x44;
inline constexpr uint8_t PMBUS_IOUT_OC_FAULT_LIMIT = 0x46;
inline constexpr uint8_t PMBUS_IOUT_OC_WARN_LIMIT = 0x4A;
inline constexpr uint8_t PMBUS_IOUT_UC_FAULT_LIMIT = 0x4B;
inline constexpr uint8_t PMBUS_OT_FAULT_LIMIT = 0x4F;
inline constexpr uint8_t PMBUS_OT_WARN_LIMIT = 0x51;
inline constexpr uint8_t PMBUS_UT_WARN_LIMIT = 0x52;
inline constexpr uint8_t PMBUS_UT_FAULT_LIMIT = 0x53;
inline constexpr uint8_t PMBUS_POUT_OP_WARN_LIMIT = 0x6A;
inline constexpr uint8_t PMBUS_PIN_OP_WARN_LIMIT = 0x6B;
inline constexpr uint8_t PMBUS_READ_VOUT = 0x8B;
inline constexpr uint8_t PMBUS_MFR_ID = 0x99;
inline constexpr uint8_t PMBUS_MFR_MODEL = 0x9A;
inline constexpr uint8_t PMBUS_MFR_REVISION = 0x9B;
inline constexpr uint8_t PMBUS_MFR_IIN_MAX = 0xA2;
inline constexpr uint8_t PMBUS_MFR_PIN_MAX = 0xA3;
inline constexpr uint8_t PMBUS_MFR_VOUT_MIN = 0xA4;
inline constexpr uint8_t PMBUS_MFR_VOUT_MAX = 0xA5;
inline constexpr uint8_t PMBUS_MFR_IOUT_MAX = 0xA6;
inline constexpr uint8_t PMBUS_MFR_POUT_MAX = 0xA7;
inline constexpr uint8_t PMBUS_MFR_MAX_TEMP_1 = 0xC0;

// Sensor classes, the index of data_format and of the coefficients.
enum pmbus_sensor_class {
  PSC_VOLTAGE_IN = 0,
  PSC_VOLTAGE_OUT = 1,
  PSC_CURRENT_IN = 2,
  PSC_CURRENT_OUT = 3,
  PSC_POWER = 4,
  PSC_TEMPERATURE = 5,
  PSC_FAN = 6,
  PSC_PWM = 7,
  PSC_NUM_CLASSES = 8,
};

// Data formats (data_format entries).
inline constexpr int PMBUS_FORMAT_LINEAR = 0;
inline constexpr int PMBUS_FORMAT_VID = 3;

// Phase value of a read that addresses no particular phase.
inline constexpr int PMBUS_PHASE_NONE = 0xFF;

struct pmbus_chip_info;

// Hook results: a value, -ENODATA (the core reads the register itself),
// -ENXIO (the register is absent) or another error.
using pmbus_read_byte_fn = int (*)(i2c_client *client, int page, int reg);
using pmbus_read_word_fn = int (*)(i2c_client *client, int page, int phase, int reg);
using pmbus_identify_fn = int (*)(i2c_client *client, pmbus_chip_info *info);

struct pmbus_chip_info {
  int page_count;
  int data_format[PSC_NUM_CLASSES];
  int vid_table_code[PMBUS_PAGES];
  // Coefficients of the direct format: value = (m * x + b) * 10^R.
  int coeff_m[PSC_NUM_CLASSES];
  int coeff_b[PSC_NUM_CLASSES];
  int coeff_R[PSC_NUM_CLASSES];
  uint32_t page_caps[PMBUS_PAGES];
  pmbus_read_byte_fn read_byte_hook;
  pmbus_read_word_fn read_word_hook;
  pmbus_identify_fn identify_hook;
  int regulator_count;
  const regulator_desc *regulators;
};
static_assert(offsetof(pmbus_chip_info, page_count) == 0);
static_assert(offsetof(pmbus_chip_info, data_format) == 4);
static_assert(offsetof(pmbus_chip_info, vid_table_code) == 36);
static_assert(offsetof(pmbus_chip_info, coeff_m) == 164);
static_assert(offsetof(pmbus_chip_info, coeff_b) == 196);
static_assert(offsetof(pmbus_chip_info, coeff_R) == 228);
static_assert(offsetof(pmbus_chip_info, page_caps) == 260);
static_assert(offsetof(pmbus_chip_info, read_byte_hook) == 388);
static_assert(offsetof(pmbus_chip_info, read_word_hook) == 392);
static_assert(offsetof(pmbus_chip_info, identify_hook) == 396);
static_assert(offsetof(pmbus_chip_info, regulator_count) == 400);
static_assert(offsetof(pmbus_chip_info, regulators) == 404);
static_assert(sizeof(pmbus_chip_info) == 408);

extern "C" {
// Binds the device as the record describes it; the record stays in use
// while the device is bound.
int pmbus_do_probe(i2c_client *client, pmbus_chip_info *info);
// Raw reads from the device, selecting the page; no hook is consulted.
int pmbus_read_word_data(i2c_client *client, int page, int phase, uint8_t reg);
int pmbus_read_byte_data(i2c_client *client, int page, uint8_t reg);
extern const regulator_ops pmbus_regulator_ops;
int pmbus_regulator_init_cb(regulator_dev *rdev, regulator_config *config);
}
