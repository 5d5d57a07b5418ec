// The body's SMBus transfers: a device's byte count is checked against the
// SMBus maximum before anything is copied, and transfers reach the device
// as sent.
#include <cstring>

#include "pmbus_test_support.h"

namespace {

// Exercises the SMBus calls through clients without a driver, so the transfers come from the tests
// alone. The fixture attaches a two-page model at 0x40; a test loads registers or faults into it,
// makes a transfer and compares the result, the buffer and the selected page. The page stays
// selected between calls, so the order of writes to register 0x00 and later reads matters.
i2c_client *bare_client(i2c_adapter *adapter, uint16_t addr) {
  i2c_client_info info;
  info.name = "no-driver";
  info.addr = addr;
  return i2c_host_new_client(adapter, info);
}

class smbus_core_test : public ::testing::Test {
 protected:
  void SetUp() override {
    i2c_host_reset();
    adapter = i2c_host_add_adapter("smbus", smbus_all);
    i2c_host_attach(adapter, 0x40, model.target());
    client = bare_client(adapter, 0x40);
  }
  // Runs before the fixture's members are destroyed, so the host is reset while the model still
  // exists.
  void TearDown() override { i2c_host_reset(); }
  pmbus_device_model model{2};
  i2c_adapter *adapter = nullptr;
  i2c_client *client = nullptr;
};

TEST_F(smbus_core_test, BlockReadCopiesOnlyACountTheProtocolAllows) {
  const std::string text(40, 'x');
  const struct {
    int claimed;
    int result;
  } cases[] = {{0, 0},        {1, 1},        {9, 9},          {32, 32},
               {33, -EPROTO}, {40, -EPROTO}, {0x80, -EPROTO}, {0xFF, -EPROTO}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.claimed);
    model.set_text(0x9A, text);
    model.claim_count(0x9A, uint8_t(c.claimed));
    uint8_t buffer[64];
    // The filler differs from the text's 'x', and the buffer is larger than the 40 bytes of text,
    // so a copy made despite a refused count would show inside it.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(i2c_smbus_read_block_data(client, 0x9A, buffer), c.result);
    // A claimed 33 is refused whole, not cut to 32: no byte of the buffer may change.
    int copied = c.result > 0 ? c.result : 0;
    for (int i = 0; i < int(sizeof buffer); ++i) EXPECT_EQ(buffer[i], i < copied ? 'x' : 0xAA) << i;
  }
}

TEST_F(smbus_core_test, ErrorsOfTheBusComeBackUnchanged) {
  uint8_t buffer[I2C_SMBUS_BLOCK_MAX];
  model.fail(0x99, -EIO);
  EXPECT_EQ(i2c_smbus_read_block_data(client, 0x99, buffer), -EIO);
  EXPECT_EQ(i2c_smbus_read_byte_data(client, 0x99), -EIO);
  // Nothing is attached at 0x41, so its transfers go unanswered.
  i2c_client *absent = bare_client(adapter, 0x41);
  EXPECT_EQ(i2c_smbus_read_word_data(absent, 0x8B), -ENXIO);
  EXPECT_EQ(i2c_smbus_read_block_data(absent, 0x9A, buffer), -ENXIO);
}

TEST_F(smbus_core_test, WordsAndBytesReachThePageSelected) {
  model.set_word(0, 0x8B, 0x1234);
  model.set_word(1, 0x8B, 0xBEEF);
  model.set_byte(1, 0x20, 0x17);
  // Page 0 is selected until register 0x00 is written.
  EXPECT_EQ(i2c_smbus_read_word_data(client, 0x8B), 0x1234);
  EXPECT_EQ(i2c_smbus_write_byte_data(client, 0x00, 1), 0);
  EXPECT_EQ(i2c_smbus_read_word_data(client, 0x8B), 0xBEEF);
  EXPECT_EQ(i2c_smbus_read_byte_data(client, 0x20), 0x17);
  EXPECT_EQ(i2c_smbus_write_word_data(client, 0x8B, 0x0102), 0);
  EXPECT_EQ(i2c_smbus_read_word_data(client, 0x8B), 0x0102);
  EXPECT_EQ(i2c_smbus_write_byte_data(client, 0x00, 2), -ENXIO) << "the device has two pages";
  // The refused selection of page 2 leaves page 1 in force.
  EXPECT_EQ(model.page(), 1);
}

TEST_F(smbus_core_test, BlockWriteLongerThanTheProtocolAllowsIsRefusedUnsent) {
  model.set_text(0x9B, "A1");
  uint8_t bytes[I2C_SMBUS_BLOCK_MAX + 1];
  std::memset(bytes, 'r', sizeof bytes);
  unsigned before = i2c_host_transfers(adapter);
  // 33 bytes are refused before the adapter is used, as the unchanged transfer count shows;
  // exactly 32 go through below.
  EXPECT_EQ(i2c_smbus_write_block_data(client, 0x9B, I2C_SMBUS_BLOCK_MAX + 1, bytes), -EINVAL);
  EXPECT_EQ(i2c_host_transfers(adapter), before);
  EXPECT_EQ(i2c_smbus_write_block_data(client, 0x9B, I2C_SMBUS_BLOCK_MAX, bytes), 0);
  uint8_t back[I2C_SMBUS_BLOCK_MAX];
  EXPECT_EQ(i2c_smbus_read_block_data(client, 0x9B, back), I2C_SMBUS_BLOCK_MAX);
  EXPECT_EQ(std::memcmp(back, bytes, I2C_SMBUS_BLOCK_MAX), 0);
}

}  // namespace
