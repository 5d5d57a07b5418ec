// The I2C and SMBus core as modules see it: adapters, clients on them,
// drivers that bind to clients by identifier, and SMBus transfers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"

struct module;
struct i2c_adapter;

inline constexpr int I2C_NAME_SIZE = 20;
inline constexpr int I2C_SMBUS_BLOCK_MAX = 32;

// I2C identifier-table entry.
struct i2c_device_id {
  char name[I2C_NAME_SIZE];
  uintptr_t driver_data;
};
static_assert(sizeof(i2c_device_id) == 24);
static_assert(offsetof(i2c_device_id, driver_data) == 20);

// Adapter functionality bits.
inline constexpr uint32_t I2C_FUNC_I2C = 0x00000001;
inline constexpr uint32_t I2C_FUNC_SMBUS_QUICK = 0x00010000;
inline constexpr uint32_t I2C_FUNC_SMBUS_READ_BYTE = 0x00020000;
inline constexpr uint32_t I2C_FUNC_SMBUS_WRITE_BYTE = 0x00040000;
inline constexpr uint32_t I2C_FUNC_SMBUS_READ_BYTE_DATA = 0x00080000;
inline constexpr uint32_t I2C_FUNC_SMBUS_WRITE_BYTE_DATA = 0x00100000;
inline constexpr uint32_t I2C_FUNC_SMBUS_READ_WORD_DATA = 0x00200000;
inline constexpr uint32_t I2C_FUNC_SMBUS_WRITE_WORD_DATA = 0x00400000;
inline constexpr uint32_t I2C_FUNC_SMBUS_READ_BLOCK_DATA = 0x01000000;
inline constexpr uint32_t I2C_FUNC_SMBUS_WRITE_BLOCK_DATA = 0x02000000;

// One message of a plain I2C transfer.
inline constexpr uint16_t I2C_M_RD = 0x0001;
struct i2c_msg {
  uint16_t addr;
  uint16_t flags;
  uint16_t len;
  uint8_t *buf;
};
static_assert(sizeof(i2c_msg) == 12);

// SMBus transfer: direction, protocol and the data exchanged. A block
// carries its byte count in block[0] and the bytes after it.
inline constexpr char I2C_SMBUS_WRITE = 0;
inline constexpr char I2C_SMBUS_READ = 1;
inline constexpr int I2C_SMBUS_BYTE = 1;
inline constexpr int I2C_SMBUS_BYTE_DATA = 2;
inline constexpr int I2C_SMBUS_WORD_DATA = 3;
inline constexpr int I2C_SMBUS_BLOCK_DATA = 5;
union i2c_smbus_data {
  uint8_t byte;
  uint16_t word;
  uint8_t block[I2C_SMBUS_BLOCK_MAX + 2];
};
static_assert(sizeof(i2c_smbus_data) == 34);

// How an adapter moves data; a missing transfer routine means the adapter
// cannot do that kind of transfer.
struct i2c_algorithm {
  int (*master_xfer)(i2c_adapter *adap, i2c_msg *msgs, int num);
  int (*smbus_xfer)(i2c_adapter *adap, uint16_t addr, uint16_t flags, char read_write, uint8_t command,
                    int size, i2c_smbus_data *data);
  uint32_t (*functionality)(i2c_adapter *adap);
};

struct i2c_adapter {
  module *owner;
  const i2c_algorithm *algo;
  void *algo_data;
  int nr;
  char name[48];
  device dev;
};
static_assert(offsetof(i2c_adapter, algo) == 4);
static_assert(offsetof(i2c_adapter, name) == 16);

// A device on an adapter at one address.
struct i2c_client {
  uint16_t flags;
  uint16_t addr;
  char name[I2C_NAME_SIZE];
  i2c_adapter *adapter;
  device dev;
  int irq;
};
static_assert(offsetof(i2c_client, addr) == 2);
static_assert(offsetof(i2c_client, name) == 4);
static_assert(offsetof(i2c_client, adapter) == 24);
static_assert(offsetof(i2c_client, dev) == 28);

struct i2c_driver {
  unsigned int class_;
  int (*probe)(i2c_client *client);
  void (*remove)(i2c_client *client);
  void (*shutdown)(i2c_client *client);
  device_driver driver;
  const i2c_device_id *id_table;
  uint32_t reserved[4];
};
static_assert(offsetof(i2c_driver, probe) == 4);
static_assert(offsetof(i2c_driver, remove) == 8);
static_assert(offsetof(i2c_driver, driver) == 16);
static_assert(offsetof(i2c_driver, id_table) == 16 + sizeof(device_driver));

static inline i2c_client *to_i2c_client(device *dev) {
  return reinterpret_cast<i2c_client *>(reinterpret_cast<char *>(dev) - offsetof(i2c_client, dev));
}

// The adapter answers its own functionality query.
static inline uint32_t i2c_get_functionality(i2c_adapter *adap) { return adap->algo->functionality(adap); }
static inline bool i2c_check_functionality(i2c_adapter *adap, uint32_t func) {
  return (i2c_get_functionality(adap) & func) == func;
}

extern "C" {
int i2c_register_driver(module *owner, i2c_driver *driver);
void i2c_del_driver(i2c_driver *driver);

// Data of the matched device-tree entry, else the driver data of the
// matched I2C identifier; null when there is none.
const void *i2c_get_match_data(const i2c_client *client);

// SMBus transfers: a value or byte count, or a negative error number.
// A block read stores at most I2C_SMBUS_BLOCK_MAX bytes.
int32_t i2c_smbus_read_byte_data(const i2c_client *client, uint8_t command);
int32_t i2c_smbus_write_byte_data(const i2c_client *client, uint8_t command, uint8_t value);
int32_t i2c_smbus_read_word_data(const i2c_client *client, uint8_t command);
int32_t i2c_smbus_write_word_data(const i2c_client *client, uint8_t command, uint16_t value);
int32_t i2c_smbus_read_block_data(const i2c_client *client, uint8_t command, uint8_t *values);
int32_t i2c_smbus_write_block_data(const i2c_client *client, uint8_t command, uint8_t length,
                                   const uint8_t *values);

// Plain I2C: all messages, or the number moved before an error, or an
// error number; one message of count bytes to or from the client.
int i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num);
int i2c_transfer_buffer_flags(const i2c_client *client, char *buf, int count, uint16_t flags);
}
