// psumeter: identification by MFR_ID and MFR_MODEL with every refusal
// logged through the probe-failure helper, binding by I2C name or
// device-tree compatible, and the description handed to the PMBus core.
#include "pmbus_test_support.h"

namespace {

// Puts a simulated supply at this address, creates a client for it and judges the probe by its
// result, the bound driver, the core's probe count and the logged errors. The supply must be set
// up before the client, because creating the client is what triggers the probe. Tests that loop
// over cases remove the client at the end of each turn so that the next one starts with a new
// probe at the same address. The address also shows in the messages, where 0-005a is adapter 0 and
// 0x5A in four hex digits.
constexpr uint16_t addr = 0x5A;

class psumeter_test : public pmbus_client_test {
 protected:
  void SetUp() override {
    pmbus_client_test::SetUp();
    load("psumeter");
  }
  // Registers 0x99 and 0x9A hold the manufacturer and the model, the two texts the driver reads
  // while probing.
  pmbus_device_model &supply(const std::string &id, const std::string &model) {
    pmbus_device_model &dev = device(addr);
    dev.set_text(0x99, id);
    dev.set_text(0x9A, model);
    return dev;
  }
};

TEST_F(psumeter_test, ManufacturerAndModelIdentifyTheSupply) {
  // The manufacturer must match in full, so both the longer Murata-PSU and the shorter Murata-P
  // are refused. The model needs only the prefix D1U74T-W: D1U74T-W-1600 passes, while D1U74T- is
  // one character short. Both comparisons respect case.
  const struct {
    const char *id, *model;
    int result;
    const char *message;
  } cases[] = {
      {"Murata-PS", "D1U74T-W", 0, nullptr},
      {"Murata-PS", "D1U74T-W-1600", 0, nullptr},
      {"Murata-PSU", "D1U74T-W", -ENODEV, "0-005a: Unsupported Manufacturer ID 'Murata-PSU'\n"},
      {"murata-ps", "D1U74T-W", -ENODEV, "0-005a: Unsupported Manufacturer ID 'murata-ps'\n"},
      {"Murata-P", "D1U74T-W", -ENODEV, "0-005a: Unsupported Manufacturer ID 'Murata-P'\n"},
      {"", "D1U74T-W", -ENODEV, "0-005a: Unsupported Manufacturer ID ''\n"},
      {"Murata-PS", "D1U74T-", -ENODEV, "0-005a: Model 'D1U74T-' not supported\n"},
      {"Murata-PS", "d1u74t-w", -ENODEV, "0-005a: Model 'd1u74t-w' not supported\n"},
      {"Murata-PS", "D1U54T-W-1500", -ENODEV, "0-005a: Model 'D1U54T-W-1500' not supported\n"},
      {"Murata-PS", "", -ENODEV, "0-005a: Model '' not supported\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.model);
    modhost_log_clear();
    // The core's count runs on through the loop, so each case is measured against its own starting
    // value: one more after success, unchanged after a refusal.
    int probes = core().count;
    supply(c.id, c.model);
    i2c_client *cl = client("psumeter", addr);
    EXPECT_EQ(i2c_host_last_probe(cl), c.result);
    EXPECT_EQ(i2c_host_bound_driver(cl) != nullptr, c.result == 0);
    EXPECT_EQ(core().count, probes + (c.result == 0));
    EXPECT_EQ(errors(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    i2c_host_remove_client(cl);
  }
}

TEST_F(psumeter_test, UnreadableIdentificationFailsWithTheReadsError) {
  // An SMBus block carries at most 32 bytes, so claimed counts of 34 and 255 must end in -EPROTO.
  // The supply otherwise has valid texts, which lets the 0x9A rows get past the manufacturer check
  // and reach the model read.
  const struct {
    uint8_t reg;
    int fault;  // 0: the device answers, claiming count
    uint8_t count;
    int result;
    const char *message;
  } cases[] = {
      {0x99, -EIO, 0, -EIO, "0-005a: Failed to read PMBUS_MFR_ID\n"},
      {0x99, 0, 34, -EPROTO, "0-005a: Failed to read PMBUS_MFR_ID\n"},
      {0x9A, -ENXIO, 0, -ENXIO, "0-005a: Failed to read PMBUS_MFR_MODEL\n"},
      {0x9A, 0, 0xFF, -EPROTO, "0-005a: Failed to read PMBUS_MFR_MODEL\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    modhost_log_clear();
    pmbus_device_model &dev = supply("Murata-PS", "D1U74T-W");
    if (c.fault)
      dev.fail(c.reg, c.fault);
    else
      dev.claim_count(c.reg, c.count);
    i2c_client *cl = client("psumeter", addr);
    EXPECT_EQ(i2c_host_last_probe(cl), c.result);
    EXPECT_EQ(errors(), std::vector<std::string>{c.message});
    i2c_host_remove_client(cl);
  }
  // Checked once after the loop: none of the failed reads may have led to a call into the core.
  EXPECT_EQ(core().count, 0);
}

TEST_F(psumeter_test, CoreRefusalIsLoggedAndPassedOn) {
  supply("Murata-PS", "D1U74T-W");
  // Identification succeeds here, so the error comes from the core's own probe, and the driver
  // must return it unchanged and add its general message.
  core().fail_next = -EIO;
  i2c_client *cl = client("psumeter", addr);
  EXPECT_EQ(i2c_host_last_probe(cl), -EIO);
  EXPECT_EQ(i2c_host_bound_driver(cl), nullptr);
  EXPECT_EQ(errors(), std::vector<std::string>{"0-005a: Failed to probe\n"});
}

TEST_F(psumeter_test, CoreGetsTheStaticDescription) {
  supply("Murata-PS", "D1U74T-W");
  i2c_client *cl = client("psumeter", addr);
  ASSERT_EQ(core().count, 1);
  EXPECT_EQ(core().probes[0].client, cl);
  // Compares addresses: the core must be handed the module's own static object, not a copy built
  // during the probe.
  EXPECT_EQ(core().probes[0].info, symbol<pmbus_chip_info>("psumeter", "psumeter_info"));
  // One page with capabilities 0x1FEBD, output voltage format 0, and no VID codes, hooks or
  // regulators.
  expected_chip_info want{1, {0x1FEBD}, 0, {}, nullptr, nullptr, nullptr, 0, nullptr};
  EXPECT_EQ(chip_info_differences(core().probes[0].seen, want), std::vector<std::string>{});
}

TEST_F(psumeter_test, BindsByI2cNameOrDeviceTreeCompatible) {
  // The name d1u74t is not one the driver knows, so in those rows the compatible string decides.
  // The rows ending in 2 show that a known name or compatible with a suffix does not match.
  const struct {
    const char *name, *compatible;
    bool binds;
  } cases[] = {
      {"psumeter", "", true},
      {"d1u74t", "murata,psumeter", true},
      {"d1u74t", "murata,psumeter2", false},
      {"d1u74t", "", false},
      {"psumeter2", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.compatible);
    supply("Murata-PS", "D1U74T-W");
    i2c_client *cl = client(c.name, addr, c.compatible);
    i2c_driver *drv = i2c_host_bound_driver(cl);
    EXPECT_EQ(drv != nullptr, c.binds);
    if (drv) {
      EXPECT_STREQ(drv->driver.name, "psumeter");
      // The driver has no remove step of its own; the fixture's memory check in TearDown covers
      // what the device leaves behind.
      EXPECT_EQ(drv->remove, nullptr);
      EXPECT_EQ(drv->driver.of_match_table, symbol<void>("psumeter", "psumeter_of_match"));
    }
    i2c_host_remove_client(cl);
  }
}

}  // namespace
