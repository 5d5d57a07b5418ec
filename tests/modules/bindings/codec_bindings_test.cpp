// codecwire (SPI) and ampside (I2C): the register maps they make for their
// codec cores, runtime power management of codecwire's device, and
// ampside's device-name gate.
#include "bindings_test_support.h"
#include "i2c/i2c.h"
#include "kernel/pm_runtime.h"
#include "spi/spi.h"

namespace {

class codecwire_test : public binding_test {
 protected:
  void SetUp() override {
    binding_test::SetUp();
    load({"snd-soc-cs42xx8", "codecwire"});
    // A register field is the chip address byte followed by the register number. The mask drops
    // the first, so 0x9F02 in a read and 0x9E02 in a write both reach register 0x02.
    codec.reg_bytes = 2;
    codec.key_mask = 0xFF;  // the chip address byte leads the register
  }
  spi_device *device(const std::string &modalias, const std::string &compatible = "") {
    spi_device_info info;
    info.modalias = modalias;
    info.compatible = compatible;
    // The target points back to codec, so all devices of a test share one set of registers and one
    // list of frames.
    info.target = codec.spi();
    return spi_host_new_device(info);
  }
  static cs42xx8_core_record &core() {
    return record<cs42xx8_core_record>("snd-soc-cs42xx8", "cs42xx8_core_record");
  }
  static const regmap_config &core_config() {
    return *static_cast<const regmap_config *>(modhost_symbol("cs42xx8_regmap_config"));
  }
  static spi_driver &driver() { return record<spi_driver>("codecwire", "cs42xx8_spi_driver"); }

  register_file codec;
};

TEST_F(codecwire_test, ChipDescriptionOfTheMatchedEntry) {
  // A modalias of "x" matches no identifier, which leaves the compatible string to decide. A null
  // data name marks a device that must stay unbound, such as "cs4244", a shortened form of a
  // served name.
  const struct {
    const char *modalias, *compatible, *data;
  } cases[] = {
      {"cs42448", "", "cs42448_data"},
      {"cs42888", "", "cs42888_data"},
      {"x", "cirrus,cs42448", "cs42448_data"},
      {"x", "cirrus,cs42888", "cs42888_data"},
      {"cs4244", "", nullptr},
      {"x", "cirrus,cs42xx8", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.modalias) + " " + c.compatible);
    // Taken before the device is created, since creation already runs the probe.
    int calls = core().calls;
    spi_device *spi = device(c.modalias, c.compatible);
    EXPECT_EQ(core().calls - calls, c.data ? 1 : 0);
    if (c.data) {
      EXPECT_EQ(spi_host_last_probe(spi), 0);
      // Compares addresses: the core must get the exported description itself, not an equal one.
      EXPECT_EQ(static_cast<const void *>(core().data), modhost_symbol(c.data));
      EXPECT_EQ(core().dev, &spi->dev);
    }
    spi_host_remove_device(spi);
  }
  EXPECT_STREQ(driver().driver.name, "cs42xx8");
  EXPECT_EQ(driver().driver.pm, modhost_symbol("cs42xx8_pm"));
}

TEST_F(codecwire_test, MapIsTheCoresConfigurationWithTheSpiFraming) {
  // A copy taken before the probe, against which the core's record is checked afterwards.
  const regmap_config before = core_config();
  spi_device *spi = device("cs42448");
  ASSERT_EQ(spi_host_last_probe(spi), 0);

  auto want = fields(before);
  // Starts from the core's own fields and replaces three of them; value is a reference, so the
  // assignments change want itself. A field the binding dropped or altered beyond these three
  // fails the comparison below.
  for (auto &[field, value] : want) {
    if (!std::strcmp(field, "reg_bits")) value = 16;
    if (!std::strcmp(field, "read_flag_mask")) value = 0x9F;
    if (!std::strcmp(field, "write_flag_mask")) value = 0x9E;
  }
  // The field names compare as pointers, which works because both lists take them from the same
  // literals in fields().
  EXPECT_EQ(fields(*regmap_host_config(core().map)), want);
  EXPECT_EQ(fields(core_config()), fields(before)) << "the core's own record is never changed";
  // Shows that the core's record differs from the SPI framing and has a name and a callback to
  // carry over, so the comparison above is not met by an empty record.
  EXPECT_EQ(before.reg_bits, 8);
  EXPECT_TRUE(before.volatile_reg && before.name);

  codec.regs[0x02] = 0x5A;
  unsigned val = 0;
  ASSERT_EQ(regmap_read(core().map, 0x02, &val), 0);
  EXPECT_EQ(val, 0x5Au);
  ASSERT_EQ(regmap_write(core().map, 0x03, 0x55), 0);
  // The flag masks fill the upper byte of the 16-bit register field. Reading 0x02 sends 9F 02 and
  // gets the value back; writing 0x55 to 0x03 sends 9E 03 55.
  EXPECT_EQ(codec.frames, (std::vector<std::vector<uint8_t>>{{0x9F, 0x02}, {0x9E, 0x03, 0x55}}));
  EXPECT_EQ(codec.regs[0x03], 0x55u);
}

// Follows the state through both ways a device can be let go, removal of the device and unloading
// of the driver; each must leave runtime power management disabled.
TEST_F(codecwire_test, RuntimePowerManagementFromProbeToRemove) {
  spi_device *spi = device("cs42888");
  ASSERT_EQ(spi_host_last_probe(spi), 0);
  runtime_pm_state pm = runtime_pm_host_state(&spi->dev);
  EXPECT_TRUE(pm.enabled());
  // Exactly one idle request, and an asynchronous one, so the probe does not wait for the device
  // to suspend.
  EXPECT_EQ(pm.idle_requests, 1u);
  EXPECT_EQ(pm.idle_flags, RPM_ASYNC);
  spi_host_remove_device(spi);
  // Fetched again because pm is a snapshot taken while the device was still bound.
  pm = runtime_pm_host_state(&spi->dev);
  EXPECT_FALSE(pm.enabled());
  EXPECT_TRUE(pm.disable_check_resume);

  spi = device("cs42888");
  ASSERT_EQ(modhost_unload("codecwire"), 0);
  EXPECT_FALSE(runtime_pm_host_state(&spi->dev).enabled());
  EXPECT_FALSE(spi_host_bound_driver(spi));
}

// Three failures in the order of the probe's steps reversed: the core refuses, the map cannot be
// made, and no chip description is found. The first two check that runtime power management was
// not enabled; the last checks that the core is not called.
TEST_F(codecwire_test, FailuresLeaveRuntimePmOff) {
  core().answer = -ETIMEDOUT;
  spi_device *spi = device("cs42448");
  EXPECT_EQ(spi_host_last_probe(spi), -ETIMEDOUT);
  EXPECT_FALSE(runtime_pm_host_state(&spi->dev).enabled());
  EXPECT_EQ(runtime_pm_host_state(&spi->dev).idle_requests, 0u);
  spi_host_remove_device(spi);

  // A failed map reaches the core as an error pointer; its error is the result.
  core().answer = 0;
  // Makes the map's allocation fail. The core is called all the same and returns the error it
  // finds in the pointer.
  modhost_mem_fail_after(0);
  spi = device("cs42448");
  EXPECT_EQ(spi_host_last_probe(spi), -ENOMEM);
  EXPECT_EQ(core().map, ERR_PTR(-ENOMEM));
  EXPECT_FALSE(runtime_pm_host_state(&spi->dev).enabled());
  spi_host_remove_device(spi);

  modhost_log_clear();
  // A zeroed device matches no entry and so has no driver data. The bus would not offer it to the
  // driver, so the probe is called directly; init_name supplies the prefix of the logged text.
  spi_device stray{};
  stray.dev.init_name = "spi3.2";
  int calls = core().calls;
  EXPECT_EQ(driver().probe(&stray), -EINVAL);
  EXPECT_EQ(errors(), std::vector<std::string>{"spi3.2: failed to find driver data\n"});
  EXPECT_EQ(core().calls, calls);
}

class ampside_test : public binding_test {
 protected:
  void SetUp() override {
    binding_test::SetUp();
    load({"snd-hda-scodec-aw88399", "snd-soc-aw88399-lib", "ampside"});
    adapter = i2c_host_add_adapter("i2c", I2C_FUNC_I2C);
    // Registers hold 16 bits, sent most significant byte first, while the register field stays at
    // one byte.
    amp.val_bytes = 2;
    i2c_host_attach(adapter, 0x34, amp.i2c());
  }
  // By default the ACPI identifier makes the match, because the name "x" is not one the driver
  // lists. An empty acpi_id leaves the name to decide.
  i2c_client *client(const std::string &device_name, const std::string &acpi_id = "AWDZ8399",
                     const std::string &name = "x") {
    i2c_client_info info;
    info.name = name;
    info.addr = 0x34;
    info.acpi_id = acpi_id;
    info.device_name = device_name;
    return i2c_host_new_client(adapter, info);
  }
  static aw88399_hda_record &core() {
    return record<aw88399_hda_record>("snd-hda-scodec-aw88399", "aw88399_hda_record");
  }

  i2c_adapter *adapter = nullptr;
  register_file amp;
};

TEST_F(ampside_test, ServesOnlyDevicesNamedAfterTheCodec) {
  // Matching and the name gate are separate steps. "1-0034" matches through its name, but its
  // device name lacks AWDZ8399, so the probe returns -ENODEV. The text may stand anywhere in the
  // name, but its case counts. The last row matches nothing, no probe runs, and the result stays
  // 1.
  const struct {
    const char *device_name, *acpi_id, *name;
    int result;
  } cases[] = {
      {"i2c-AWDZ8399:00", "AWDZ8399", "x", 0},      {"AWDZ8399", "AWDZ8399", "x", 0},
      {"spk-AWDZ8399-right", "AWDZ8399", "x", 0},   {"i2c-awdz8399:00", "AWDZ8399", "x", -ENODEV},
      {"i2c-AWDZ839:00", "AWDZ8399", "x", -ENODEV}, {"1-0034", "", "aw88399-hda", -ENODEV},
      {"i2c-AWDZ8399:01", "", "aw88399-hda", 0},    {"i2c-AWDZ8399:00", "AWDZ8398", "x", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.device_name);
    int calls = core().probe_calls;
    i2c_client *cl = client(c.device_name, c.acpi_id, c.name);
    EXPECT_EQ(i2c_host_last_probe(cl), c.result);
    // Only a result of 0 reaches the core; the gate refuses before any call.
    EXPECT_EQ(core().probe_calls - calls, c.result == 0 ? 1 : 0);
    if (c.result == 0) {
      EXPECT_EQ(core().probe_dev, &cl->dev);
    }
    i2c_host_remove_client(cl);
  }
  // Neither the accepted nor the refused devices leave a message.
  EXPECT_TRUE(modhost_log().empty());
}

TEST_F(ampside_test, MapOverI2cWithTheLibrarysConfiguration) {
  i2c_client *cl = client("i2c-AWDZ8399:00");
  ASSERT_EQ(i2c_host_last_probe(cl), 0);
  auto *lib = static_cast<const regmap_config *>(modhost_symbol("aw88399_remap_config"));
  ASSERT_TRUE(lib);
  // Unlike codecwire, this binding changes no field of the library's configuration.
  EXPECT_EQ(fields(*regmap_host_config(core().map)), fields(*lib));
  amp.regs[0x00] = 0x2013;
  unsigned val = 0;
  ASSERT_EQ(regmap_read(core().map, 0x00, &val), 0);
  EXPECT_EQ(val, 0x2013u);
  ASSERT_EQ(regmap_write(core().map, 0x04, 0xBEEF), 0);
  // The read sends only its register byte as a frame, and the value comes back in a second message
  // that is not recorded. The write carries 0xBEEF as BE EF behind the register.
  EXPECT_EQ(amp.frames, (std::vector<std::vector<uint8_t>>{{0x00}, {0x04, 0xBE, 0xEF}}));

  auto &drv = record<i2c_driver>("ampside", "aw88399_hda_i2c_driver");
  EXPECT_STREQ(drv.driver.name, "aw88399-hda");
  EXPECT_EQ(drv.driver.pm, modhost_symbol("aw88399_hda_pm_ops"));
}

TEST_F(ampside_test, RemoveAndUnloadHandTheDeviceBack) {
  i2c_client *first = client("i2c-AWDZ8399:00");
  // The address is saved before the removal so that first need not be followed afterwards.
  device *first_dev = &first->dev;
  i2c_host_remove_client(first);
  EXPECT_EQ(core().remove_calls, 1);
  EXPECT_EQ(core().remove_dev, first_dev);
  i2c_client *second = client("i2c-AWDZ8399:01");
  // The second device is still bound, so unloading must run its remove and raise the count from 1
  // to 2.
  ASSERT_EQ(modhost_unload("ampside"), 0);
  EXPECT_EQ(core().remove_calls, 2);
  EXPECT_EQ(core().remove_dev, &second->dev);
  EXPECT_FALSE(i2c_host_bound_driver(second));
}

TEST_F(ampside_test, CoreAndMapErrorsAreTheResult) {
  core().answer = -EBUSY;
  EXPECT_EQ(i2c_host_last_probe(client("i2c-AWDZ8399:00")), -EBUSY);
  core().answer = 0;
  // As with codecwire, the failed map goes to the core as an error pointer and the core's result
  // is the probe's.
  modhost_mem_fail_after(0);
  EXPECT_EQ(i2c_host_last_probe(client("i2c-AWDZ8399:01")), -ENOMEM);
  EXPECT_EQ(core().map, ERR_PTR(-ENOMEM));
  // A device whose probe failed was never bound, so no remove may follow.
  EXPECT_EQ(core().remove_calls, 0);
}

}  // namespace
