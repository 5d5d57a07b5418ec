// The PMBus device model's answers. A register the device lacks is not
// acknowledged (-ENXIO), as a real device refuses an unknown command byte.
#include "pmbus_device.h"

#include <algorithm>
#include <cstring>

#include "kernel/errno.h"

namespace {
constexpr uint8_t page_command = 0x00;
}

i2c_target pmbus_device_model::target() {
  i2c_target t;
  // The callback holds a pointer to this model, so the model must outlive the target.
  t.smbus = [this](char read_write, uint8_t command, int size, i2c_smbus_data *data) {
    return transfer(read_write, command, size, data);
  };
  return t;
}

int pmbus_device_model::transfer(char read_write, uint8_t command, int size, i2c_smbus_data *data) {
  // Logged before faults are looked up, so failed transfers appear too, and a PAGE write is listed
  // with the page it is leaving.
  accesses_.push_back({read_write, command, size, page_});
  auto fault = faults_.find(command);
  if (fault != faults_.end()) return fault->second;

  if (command == page_command && size == I2C_SMBUS_BYTE_DATA) {
    if (read_write == I2C_SMBUS_READ) {
      data->byte = uint8_t(page_);
      return 0;
    }
    // Pages count from zero: with two pages, 0 and 1 are accepted. A refused write leaves the
    // selection unchanged.
    if (data->byte >= pages_) return -ENXIO;
    page_ = data->byte;
    return 0;
  }

  if (size == I2C_SMBUS_BLOCK_DATA) {
    // Text registers are keyed by command alone, so they answer the same on every page.
    auto text = texts_.find(command);
    if (text == texts_.end()) return -ENXIO;
    if (read_write == I2C_SMBUS_WRITE) {
      text->second.assign(reinterpret_cast<const char *>(&data->block[1]), data->block[0]);
      return 0;
    }
    // The wire carries the claimed count; the adapter's buffer holds no
    // more than the SMBus maximum.
    size_t stored = std::min<size_t>(text->second.size(), I2C_SMBUS_BLOCK_MAX + 1);
    std::memcpy(&data->block[1], text->second.data(), stored);
    auto claim = claimed_.find(command);
    // A claimed count changes only this byte: a 5-character text with a claim of 40 copies 5
    // characters and reports 40.
    data->block[0] = claim != claimed_.end() ? claim->second : uint8_t(text->second.size());
    return 0;
  }

  if (size == I2C_SMBUS_BYTE_DATA) {
    auto reg = bytes_.find(key(page_, command));
    // A write does not create a register; it must have been set up for this page and this width
    // first.
    if (reg == bytes_.end()) return -ENXIO;
    if (read_write == I2C_SMBUS_READ)
      data->byte = reg->second;
    else
      reg->second = data->byte;
    return 0;
  }

  if (size == I2C_SMBUS_WORD_DATA) {
    auto reg = words_.find(key(page_, command));
    if (reg == words_.end()) return -ENXIO;
    if (read_write == I2C_SMBUS_READ)
      data->word = reg->second;
    else
      reg->second = data->word;
    return 0;
  }
  return -EOPNOTSUPP;
}
