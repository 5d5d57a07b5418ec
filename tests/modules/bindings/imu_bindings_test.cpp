// imuquad (SPI) and imutwo (I2C) on their buses: the chip description the
// core gets, the bus checks with their messages, and each bus's set-up of
// the sensor's interface registers through the map.
#include "bindings_test_support.h"
#include "i2c/i2c.h"
#include "iio/inv_icm42607.h"
#include "spi/spi.h"

namespace {

// Runs the SPI and I2C bus modules against a simulated register file and checks what each hands to
// the core. A fixture loads the core and one bus module and presets the registers; a test then
// creates a device, which runs the probe at once. The outcome is read from three places: the
// core's record of its last call, the host's probe result, and the register file with its access
// log. Failures and core answers must be planted before the device is created, because nothing
// happens after the probe.
class imu_test : public binding_test {
 protected:
  // Returned by reference, so a test can plant the core's answer before a probe as well as read
  // what the probe left behind.
  static icm42607_core_record &core() {
    return record<icm42607_core_record>("inv-icm42607", "icm42607_core_record");
  }
  static const void *hw(const char *name) { return modhost_symbol(name); }
  static const regmap_config &core_config() {
    return *static_cast<const regmap_config *>(modhost_symbol("inv_icm42607_regmap_config"));
  }

  // Interface registers with every bit the set-ups may change inverted.
  void preset() { chip.regs = {{0x01, 0xF0}, {0x04, 0xC7}, {0x05, 0xF8}, {0x35, 0xF0}, {0x36, 0xFF}}; }
  // Reduces the log to direction and register, with true for a read. The values are left out, as
  // the tests compare them through chip.regs.
  std::vector<std::pair<bool, unsigned>> accesses() const {
    std::vector<std::pair<bool, unsigned>> out;
    for (const auto &a : chip.log) out.push_back({a.read, a.reg});
    return out;
  }

  // One register file stands behind either bus, through chip.spi() or chip.i2c(), so both fixtures
  // share the presets and the log.
  register_file chip;
};

class imuquad_test : public imu_test {
 protected:
  // The core is listed before the bus module, which takes the chip descriptions, map configuration
  // and power operations from it. The presets are in place before any device exists, so the first
  // probe already meets them.
  void SetUp() override {
    imu_test::SetUp();
    load({"inv-icm42607", "imuquad"});
    preset();
  }
  // Creating the device also probes it if an entry matches, so callers can ask for the result
  // straight away. An empty compatible leaves only the modalias to match by.
  spi_device *device(const std::string &modalias, const std::string &compatible = "", uint32_t mode = 0) {
    spi_device_info info;
    info.modalias = modalias;
    info.compatible = compatible;
    info.mode = mode;
    info.target = chip.spi();
    return spi_host_new_device(info);
  }
  static spi_driver &driver() { return record<spi_driver>("imuquad", "inv_icm42607_driver"); }
};

TEST_F(imuquad_test, ChipDescriptionOfTheMatchedEntry) {
  const struct {
    const char *modalias, *compatible, *hw;
  } cases[] = {
      {"icm42607", "", "inv_icm42607_hw_data"},
      {"icm42607p", "", "inv_icm42607p_hw_data"},
      {"other", "invensense,icm42607", "inv_icm42607_hw_data"},
      {"other", "invensense,icm42607p", "inv_icm42607p_hw_data"},
      {"icm42607p", "invensense,icm42607", "inv_icm42607_hw_data"},  // the device-tree entry first
      {"icm4260", "", nullptr},
      {"other", "invensense,icm42607x", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.modalias) + " " + c.compatible);
    // The record counts calls across all cases, so only the difference tells whether this device
    // reached the core.
    int calls = core().calls;
    spi_device *spi = device(c.modalias, c.compatible);
    EXPECT_EQ(core().calls - calls, c.hw ? 1 : 0);
    if (c.hw) {
      EXPECT_EQ(spi_host_last_probe(spi), 0);
      EXPECT_EQ(static_cast<const void *>(core().chip), hw(c.hw));
      // Comparing with the module's own symbol shows that the core got this bus's set-up and not
      // the one of the other bus.
      EXPECT_EQ(reinterpret_cast<void *>(core().bus_setup), symbol<void>("imuquad", "imuquad_bus_setup"));
      EXPECT_EQ(fields(*regmap_host_config(core().map)), fields(core_config()));
    } else {
      // 1 is neither success nor a negative errno: together with the unchanged call count it marks
      // a device that no entry matched and no probe saw.
      EXPECT_EQ(spi_host_last_probe(spi), 1);
    }
    spi_host_remove_device(spi);
  }
  EXPECT_EQ(driver().driver.pm, modhost_symbol("inv_icm42607_pm_ops"));
  EXPECT_STREQ(driver().driver.name, "imuquad");
}

TEST_F(imuquad_test, SpiSetUpOfTheInterfaceRegisters) {
  spi_device *spi = device("icm42607");
  ASSERT_EQ(spi_host_last_probe(spi), 0);
  EXPECT_EQ(core().bus_setup_result, 0);
  using a = std::pair<bool, unsigned>;
  // Each register is read and then written, which shows an update of single bits that keeps the
  // rest of the register.
  EXPECT_EQ(accesses(), (std::vector<a>{{true, 0x01},
                                        {false, 0x01},
                                        {true, 0x36},
                                        {false, 0x36},
                                        {true, 0x05},
                                        {false, 0x05},
                                        {true, 0x35},
                                        {false, 0x35}}));
  // From the presets: 0xF0 gains bit 2 and becomes 0xF4, 0xFF loses bits 2 and 3 and becomes 0xF3,
  // 0xF8 gains bits 0 and 2 and becomes 0xFD, and 0xF0 gains bits 0 and 1 and becomes 0xF3.
  EXPECT_EQ(chip.regs[0x01], 0xF4u);
  EXPECT_EQ(chip.regs[0x36], 0xF3u);
  EXPECT_EQ(chip.regs[0x05], 0xFDu);
  EXPECT_EQ(chip.regs[0x35], 0xF3u);
  // Register 0x04 belongs to the I2C set-up only and must keep its preset here.
  EXPECT_EQ(chip.regs[0x04], 0xC7u);
}

TEST_F(imuquad_test, FailedStepEndsTheSetUp) {
  // 0x36 is the second register of the SPI order, so one step succeeds before the failure and two
  // must not follow it.
  chip.fail_regs = {0x36};
  spi_device *spi = device("icm42607");
  EXPECT_EQ(core().bus_setup_result, -EIO);
  EXPECT_EQ(spi_host_last_probe(spi), -EIO);
  EXPECT_FALSE(chip.touched(0x05));
  EXPECT_FALSE(chip.touched(0x35));
  // The step before the failure stays in force: nothing puts 0x01 back to 0xF0.
  EXPECT_EQ(chip.regs[0x01], 0xF4u);
}

TEST_F(imuquad_test, RefusalsWithTheirMessages) {
  modhost_mem_fail_after(0);  // a map made before the mode test would fail the probe with -ENOMEM
  spi_device *three_wire = device("icm42607", "", SPI_3WIRE | SPI_CPHA);
  // Ends the injected failure, so that the checks and the removal below can allocate again.
  modhost_mem_fail_after(-1);
  EXPECT_EQ(spi_host_last_probe(three_wire), -ENODEV);
  EXPECT_EQ(errors(), std::vector<std::string>{"spi0.0: SPI 3-wire mode not supported\n"});
  EXPECT_EQ(core().calls, 0);
  EXPECT_EQ(spi_host_exchanges(three_wire), 0u);
  spi_host_remove_device(three_wire);

  // A device the bus matched no entry for has no description, 3-wire or not.
  modhost_log_clear();
  spi_device stray{};
  stray.dev.init_name = "spi9.1";
  stray.mode = SPI_3WIRE;
  // The probe is called directly because the bus would not pass it an unmatched device. Getting
  // -ENODATA although the mode is 3-wire shows that the description is looked up before the mode
  // is tested.
  EXPECT_EQ(driver().probe(&stray), -ENODATA);
  EXPECT_EQ(errors(), std::vector<std::string>{"spi9.1: Failed to get SPI data\n"});

  modhost_log_clear();
  // The mode is acceptable this time, so the first allocation to fail is the one for the map.
  modhost_mem_fail_after(0);
  spi_device *spi = device("icm42607p");
  EXPECT_EQ(spi_host_last_probe(spi), -ENOMEM);
  EXPECT_EQ(errors(), std::vector<std::string>{"spi0.0: Failed to register spi regmap\n"});
  EXPECT_EQ(core().calls, 0);
}

TEST_F(imuquad_test, CoreErrorIsTheResult) {
  // The probe passes the core's error on unchanged, leaves the device unbound, and does not keep
  // the module from unloading.
  core().answer = -ETIMEDOUT;
  spi_device *spi = device("icm42607");
  EXPECT_EQ(spi_host_last_probe(spi), -ETIMEDOUT);
  EXPECT_FALSE(spi_host_bound_driver(spi));
  ASSERT_EQ(modhost_unload("imuquad"), 0);
  EXPECT_FALSE(spi_host_driver_registered("imuquad"));
}

class imutwo_test : public imu_test {
 protected:
  // The chip must answer at 0x68 before a client is made, since the probe already talks to it. The
  // address is the same one that client() uses.
  void SetUp() override {
    imu_test::SetUp();
    load({"inv-icm42607", "imutwo"});
    preset();
    adapter = i2c_host_add_adapter("i2c", I2C_FUNC_I2C);
    i2c_host_attach(adapter, 0x68, chip.i2c());
  }
  i2c_client *client(const std::string &name, const std::string &compatible = "") {
    i2c_client_info info;
    info.name = name;
    info.addr = 0x68;
    info.compatible = compatible;
    return i2c_host_new_client(adapter, info);
  }
  static i2c_driver &driver() { return record<i2c_driver>("imutwo", "inv_icm42607_driver"); }

  i2c_adapter *adapter = nullptr;
};

TEST_F(imutwo_test, ChipDescriptionOfTheMatchedEntry) {
  const struct {
    const char *name, *compatible, *hw;
  } cases[] = {
      {"icm42607", "", "inv_icm42607_hw_data"},
      {"icm42607p", "", "inv_icm42607p_hw_data"},
      {"other", "invensense,icm42607p", "inv_icm42607p_hw_data"},
      {"icm42607p", "invensense,icm42607", "inv_icm42607_hw_data"},
      {"icm42607q", "", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.compatible);
    // As on SPI, the difference in calls separates this case from the earlier ones.
    int calls = core().calls;
    i2c_client *cl = client(c.name, c.compatible);
    EXPECT_EQ(core().calls - calls, c.hw ? 1 : 0);
    if (c.hw) {
      EXPECT_EQ(i2c_host_last_probe(cl), 0);
      EXPECT_EQ(static_cast<const void *>(core().chip), hw(c.hw));
      EXPECT_EQ(reinterpret_cast<void *>(core().bus_setup), symbol<void>("imutwo", "imutwo_bus_setup"));
      EXPECT_EQ(fields(*regmap_host_config(core().map)), fields(core_config()));
    }
    i2c_host_remove_client(cl);
  }
  EXPECT_EQ(driver().driver.pm, modhost_symbol("inv_icm42607_pm_ops"));
  EXPECT_STREQ(driver().driver.name, "imutwo");
}

TEST_F(imutwo_test, I2cSetUpOfTheInterfaceRegisters) {
  i2c_client *cl = client("icm42607");
  ASSERT_EQ(i2c_host_last_probe(cl), 0);
  using a = std::pair<bool, unsigned>;
  // Three updates in the I2C order, which starts with 0x36 and leaves out 0x01 and 0x05.
  EXPECT_EQ(accesses(),
            (std::vector<a>{
                {true, 0x36}, {false, 0x36}, {true, 0x04}, {false, 0x04}, {true, 0x35}, {false, 0x35}}));
  EXPECT_EQ(chip.regs[0x36], 0xF3u);
  // 0xC7 gains bit 3 and becomes 0xCF.
  EXPECT_EQ(chip.regs[0x04], 0xCFu);
  // 0xF0 becomes 0xF2 here but 0xF3 over SPI: the two set-ups write different values to the same
  // low bits.
  EXPECT_EQ(chip.regs[0x35], 0xF2u);
  EXPECT_EQ(chip.regs[0x01], 0xF0u);
  EXPECT_EQ(chip.regs[0x05], 0xF8u);
}

TEST_F(imutwo_test, FailedFirstStepTouchesNothingElse) {
  // 0x36 comes first on this bus, so a failure there must leave the other registers without even a
  // read.
  chip.fail_regs = {0x36};
  i2c_client *cl = client("icm42607");
  EXPECT_EQ(i2c_host_last_probe(cl), -EIO);
  EXPECT_FALSE(chip.touched(0x04));
  EXPECT_FALSE(chip.touched(0x35));
}

TEST_F(imutwo_test, RefusalsWithTheirMessages) {
  i2c_client stray{};
  stray.dev.init_name = "9-0068";
  // The I2C driver answers -ENODEV for a missing description, where the SPI driver answers
  // -ENODATA.
  EXPECT_EQ(driver().probe(&stray), -ENODEV);
  EXPECT_EQ(errors(), std::vector<std::string>{"9-0068: Failed to get i2c data\n"});

  modhost_log_clear();
  modhost_mem_fail_after(0);
  i2c_client *cl = client("icm42607");
  EXPECT_EQ(i2c_host_last_probe(cl), -ENOMEM);
  EXPECT_EQ(errors(), std::vector<std::string>{"0-0068: Failed to register i2c regmap\n"});
  EXPECT_EQ(core().calls, 0);
}

}  // namespace
