// Register-level model of a PMBus device as an SMBus target: byte and word
// registers per page, selected through PAGE; text registers (MFR_ID,
// MFR_MODEL, MFR_REVISION, ...) answered by block reads; and faults a test
// can set: a command that fails, or a block whose byte count lies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "i2c_host.h"

class pmbus_device_model {
 public:
  explicit pmbus_device_model(int pages = 1) : pages_(pages) {}

  void set_byte(int page, uint8_t reg, uint8_t value) { bytes_[key(page, reg)] = value; }
  void set_word(int page, uint8_t reg, uint16_t value) { words_[key(page, reg)] = value; }
  void set_text(uint8_t reg, const std::string &text) { texts_[reg] = text; }
  // The byte count a block read of reg claims, whatever its text holds.
  void claim_count(uint8_t reg, uint8_t count) { claimed_[reg] = count; }
  // Every transfer of reg then fails with error.
  void fail(uint8_t reg, int error) { faults_[reg] = error; }

  int page() const { return page_; }
  struct access {
    char read_write;
    uint8_t command;
    int size;
    int page;  // the page selected when it happened
  };
  const std::vector<access> &accesses() const { return accesses_; }

  // The target to attach to an adapter; it refers to this model.
  i2c_target target();

 private:
  static uint32_t key(int page, uint8_t reg) { return uint32_t(page) << 8 | reg; }
  int transfer(char read_write, uint8_t command, int size, i2c_smbus_data *data);

  int pages_;
  int page_ = 0;
  std::map<uint32_t, uint8_t> bytes_;
  std::map<uint32_t, uint16_t> words_;
  std::map<uint8_t, std::string> texts_;
  std::map<uint8_t, uint8_t> claimed_;
  std::map<uint8_t, int> faults_;
  std::vector<access> accesses_;
};
