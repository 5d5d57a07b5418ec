// SMBus and plain I2C transfers of clients, through their adapter's
// algorithm. The core checks what a device claims before trusting it: a
// block count above the SMBus maximum is a protocol error, never a copy
// past the caller's 32 bytes.
#include <cstring>

#include "i2c/i2c.h"
#include "kernel/errno.h"

namespace {

int smbus_xfer(const i2c_client *client, char read_write, uint8_t command, int size, i2c_smbus_data *data) {
  i2c_adapter *adap = client->adapter;
  if (!adap || !adap->algo || !adap->algo->smbus_xfer) return -EOPNOTSUPP;
  return adap->algo->smbus_xfer(adap, client->addr, client->flags, read_write, command, size, data);
}

}  // namespace

extern "C" {

int32_t i2c_smbus_read_byte_data(const i2c_client *client, uint8_t command) {
  i2c_smbus_data data{};
  int err = smbus_xfer(client, I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &data);
  return err < 0 ? err : data.byte;
}

int32_t i2c_smbus_write_byte_data(const i2c_client *client, uint8_t command, uint8_t value) {
  i2c_smbus_data data{};
  data.byte = value;
  return smbus_xfer(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &data);
}

int32_t i2c_smbus_read_word_data(const i2c_client *client, uint8_t command) {
  i2c_smbus_data data{};
  int err = smbus_xfer(client, I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &data);
  return err < 0 ? err : data.word;
}

int32_t i2c_smbus_write_word_data(const i2c_client *client, uint8_t command, uint16_t value) {
  i2c_smbus_data data{};
  data.word = value;
  return smbus_xfer(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_WORD_DATA, &data);
}

int32_t i2c_smbus_read_block_data(const i2c_client *client, uint8_t command, uint8_t *values) {
  i2c_smbus_data data{};
  int err = smbus_xfer(client, I2C_SMBUS_READ, command, I2C_SMBUS_BLOCK_DATA, &data);
  if (err < 0) return err;
  uint8_t count = data.block[0];
  if (count > I2C_SMBUS_BLOCK_MAX) return -EPROTO;
  std::memcpy(values, &data.block[1], count);
  return count;
}

int32_t i2c_smbus_write_block_data(const i2c_client *client, uint8_t command, uint8_t length,
                                   const uint8_t *values) {
  if (length > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
  i2c_smbus_data data{};
  data.block[0] = length;
  std::memcpy(&data.block[1], values, length);
  return smbus_xfer(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_BLOCK_DATA, &data);
}

int i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num) {
  if (!adap || !adap->algo || !adap->algo->master_xfer) return -EOPNOTSUPP;
  if (num < 0) return -EINVAL;
  return adap->algo->master_xfer(adap, msgs, num);
}

int i2c_transfer_buffer_flags(const i2c_client *client, char *buf, int count, uint16_t flags) {
  if (count < 0 || count > 0xFFFF) return -EINVAL;
  i2c_msg msg = {client->addr, uint16_t(client->flags | flags), uint16_t(count),
                 reinterpret_cast<uint8_t *>(buf)};
  int moved = i2c_transfer(client->adapter, &msg, 1);
  // A target may take or give fewer bytes than asked: it shortens the message.
  return moved == 1 ? msg.len : moved;
}

}  // extern "C"
