// Register maps: a bus-neutral register access that drivers create over an
// I2C client, an SPI device or their own read and write callbacks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"

struct regmap;  // opaque; constructors return it or an error pointer
struct i2c_client;
struct spi_device;
struct regmap_bus;
struct lock_class_key;

enum regcache_type : uint32_t { REGCACHE_NONE = 0, REGCACHE_FLAT = 1 };

struct regmap_config {
  const char *name;
  int reg_bits;
  int reg_stride;
  int val_bits;
  bool (*readable_reg)(device *dev, unsigned int reg);
  bool (*volatile_reg)(device *dev, unsigned int reg);
  int (*reg_read)(void *context, unsigned int reg, unsigned int *val);
  int (*reg_write)(void *context, unsigned int reg, unsigned int val);
  unsigned int max_register;
  regcache_type cache_type;
  unsigned long read_flag_mask;   // or-ed into the register's first byte on reads
  unsigned long write_flag_mask;  // and on writes
};
static_assert(sizeof(regmap_config) == 48);
static_assert(offsetof(regmap_config, reg_bits) == 4);
static_assert(offsetof(regmap_config, reg_stride) == 8);
static_assert(offsetof(regmap_config, val_bits) == 12);
static_assert(offsetof(regmap_config, reg_read) == 24);
static_assert(offsetof(regmap_config, reg_write) == 28);
static_assert(offsetof(regmap_config, max_register) == 32);
static_assert(offsetof(regmap_config, read_flag_mask) == 40);
static_assert(offsetof(regmap_config, write_flag_mask) == 44);

extern "C" {
// Device-managed: the body frees the map when the device is unbound. The
// configuration is read during the call only.
regmap *__devm_regmap_init(device *dev, const regmap_bus *bus, void *bus_context, const regmap_config *config,
                           lock_class_key *key, const char *lock_name);
regmap *__devm_regmap_init_i2c(i2c_client *client, const regmap_config *config, lock_class_key *key,
                               const char *lock_name);
regmap *__devm_regmap_init_spi(spi_device *spi, const regmap_config *config, lock_class_key *key,
                               const char *lock_name);
int regmap_update_bits_base(regmap *map, unsigned int reg, unsigned int mask, unsigned int val, bool *change,
                            bool async, bool force);
}

static inline int regmap_update_bits(regmap *map, unsigned int reg, unsigned int mask, unsigned int val) {
  return regmap_update_bits_base(map, reg, mask, val, nullptr, false, false);
}
