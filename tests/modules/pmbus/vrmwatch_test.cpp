// vrmwatch: a device-managed copy of the description per device, amended
// by the identify hook from VOUT_MODE, and the two regulators.
#include <cstring>

#include "pmbus_test_support.h"

namespace {

// Probes the driver against two-page regulator models and examines the description the core
// recorded for each client. VOUT_MODE is set before the client is created, because creation runs
// the probe and, inside the core's part of it, the identify hook. That hook writes only to the
// device's copy; to prove it, the fixture saves the static record after loading and compares it
// byte for byte when a test ends. Later tests cover separate copies, a failed allocation, the
// regulator table and name matching.
constexpr uint16_t addr = 0x60;

class vrmwatch_test : public pmbus_client_test {
 protected:
  void SetUp() override {
    pmbus_client_test::SetUp();
    load("vrmwatch");
    static_info = symbol<pmbus_chip_info>("vrmwatch", "vrmwatch_info");
    ASSERT_NE(static_info, nullptr);
    // Taken before any client exists, so no probe can have changed the record yet.
    std::memcpy(&pristine, static_info, sizeof pristine);
  }
  void TearDown() override {
    EXPECT_EQ(std::memcmp(static_info, &pristine, sizeof pristine), 0) << "the static record was written";
    pmbus_client_test::TearDown();
  }
  pmbus_device_model &regulator(uint16_t at, int vout_mode) {
    pmbus_device_model &dev = device(at, 2);
    dev.set_byte(0, 0x20, uint8_t(vout_mode));
    // Page 1 holds a valid linear mode, so a hook reading the wrong page would accept 0x3E or 0x40
    // as linear and fail the comparison.
    dev.set_byte(1, 0x20, 0x00);
    return dev;
  }
  // Only the format and the VID entries depend on the device; the rest must equal the static
  // record's contents.
  expected_chip_info described(int vout_format, std::vector<int> vid) {
    return {2,
            {0xF67D, 0x707D},
            vout_format,
            vid,
            nullptr,
            nullptr,
            symbol<void>("vrmwatch", "vrmwatch_identify"),
            2,
            symbol<void>("vrmwatch", "vrmwatch_reg_desc")};
  }
  pmbus_chip_info *static_info = nullptr;
  pmbus_chip_info pristine;
};

TEST_F(vrmwatch_test, VoutModeChoosesTheOutputVoltageFormat) {
  // The top three bits choose the mode. 0x17 >> 5 is 0, linear; 0x3E >> 5 is 1, VID, and its low
  // bits 0x1E are the one code accepted, set for both pages. 0x3F and 0x20 are VID with other
  // codes: the format is already written when they are refused. 0x40 (mode 2) and above leave the
  // copy alone.
  const struct {
    int vout_mode;
    int result;
    int format;
    std::vector<int> vid;
  } cases[] = {
      {0x3E, 0, 3, {5, 5}},   {0x17, 0, 0, {}},       {0x00, 0, 0, {}},
      {0x1F, 0, 0, {}},       {0x3F, -EINVAL, 3, {}}, {0x20, -EINVAL, 3, {}},
      {0x40, -ENODEV, 0, {}}, {0x7E, -ENODEV, 0, {}}, {0xFE, -ENODEV, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vout_mode);
    int probes = core().count;
    pmbus_device_model &dev = regulator(addr, c.vout_mode);
    i2c_client *cl = client("vrmwatch", addr);
    EXPECT_EQ(i2c_host_last_probe(cl), c.result);
    EXPECT_EQ(i2c_host_bound_driver(cl) != nullptr, c.result == 0);
    // A refused device leaves a record too, because identification happens after the driver has
    // called the core.
    ASSERT_EQ(core().count, probes + 1);
    const pmbus_core_probe &p = core().probes[probes];
    EXPECT_EQ(p.identify_result, c.result);
    EXPECT_NE(p.info, static_info);
    // The recorded contents are compared, not the memory behind the pointer: a device-managed copy
    // is released when the probe fails.
    EXPECT_EQ(chip_info_differences(p.seen, described(c.format, c.vid)), std::vector<std::string>{});
    EXPECT_EQ(dev.accesses().back().command, 0x20);
    EXPECT_EQ(dev.accesses().back().page, 0) << "VOUT_MODE of page 0";
    i2c_host_remove_client(cl);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(vrmwatch_test, UnreadableVoutModeRefusesWithTheReadsError) {
  for (int fault : {-EIO, -ENXIO}) {
    pmbus_device_model &dev = regulator(addr, 0x3E);
    dev.fail(0x20, fault);
    i2c_client *cl = client("vrmwatch", addr);
    EXPECT_EQ(i2c_host_last_probe(cl), fault);
    EXPECT_EQ(core().probes[core().count - 1].identify_result, fault);
    // A failed read must leave the format and VID entries as they were copied.
    EXPECT_EQ(chip_info_differences(core().probes[core().count - 1].seen, described(0, {})),
              std::vector<std::string>{});
    i2c_host_remove_client(cl);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(vrmwatch_test, EachDeviceKeepsItsOwnDescription) {
  regulator(addr, 0x17);
  regulator(addr + 1, 0x3E);
  i2c_client *linear = client("xdpe1a2g5b", addr);
  i2c_client *vid = client("vrmwatch", addr + 1);
  ASSERT_EQ(core().count, 2);
  pmbus_chip_info *first = core().probes[0].info, *second = core().probes[1].info;
  EXPECT_EQ(core().probes[0].client, linear);
  EXPECT_EQ(core().probes[1].client, vid);
  EXPECT_NE(first, second);
  // Both clients are still bound here, so the copies can be read through their pointers.
  EXPECT_EQ(chip_info_differences(*first, described(0, {})), std::vector<std::string>{});
  EXPECT_EQ(chip_info_differences(*second, described(3, {5, 5})), std::vector<std::string>{});
  // A lower bound, since a bound device may hold other allocations besides its copy.
  EXPECT_GE(modhost_mem_live(), memory_before + 2);
  i2c_host_remove_client(linear);
  // Removing the first client releases its copy and must not disturb the second.
  EXPECT_EQ(chip_info_differences(*second, described(3, {5, 5})), std::vector<std::string>{});
}

TEST_F(vrmwatch_test, NoMemoryForTheCopyRefusesBeforeTheCore) {
  regulator(addr, 0x3E);
  modhost_mem_fail_after(0);
  i2c_client *cl = client("vrmwatch", addr);
  // Allocation is restored at once, so that only the probe meets the failure.
  modhost_mem_fail_after(-1);
  EXPECT_EQ(i2c_host_last_probe(cl), -ENOMEM);
  EXPECT_EQ(core().count, 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(vrmwatch_test, RegulatorsAreTheCoresOnePerPage) {
  const auto *desc = symbol<regulator_desc>("vrmwatch", "vrmwatch_reg_desc");
  ASSERT_NE(desc, nullptr);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    regulator_desc want{};
    // The name pointer is borrowed so that the byte comparison covers the other fields; the text
    // is checked separately. Fields not set here must be zero.
    want.name = desc[i].name;
    want.init_cb = reinterpret_cast<decltype(want.init_cb)>(modhost_symbol("pmbus_regulator_init_cb"));
    want.id = i;
    want.ops = static_cast<const regulator_ops *>(modhost_symbol("pmbus_regulator_ops"));
    want.owner = symbol<module>("vrmwatch", "__this_module");
    ASSERT_NE(want.init_cb, nullptr);
    ASSERT_NE(want.ops, nullptr);
    EXPECT_STREQ(desc[i].name, i ? "vout1" : "vout0");
    EXPECT_EQ(std::memcmp(&desc[i], &want, sizeof want), 0) << "only name, init callback, id, ops and owner";
  }
}

TEST_F(vrmwatch_test, BindsBothI2cNamesButNotByDeviceTree) {
  // The last two names are in no id table, so only the compatible string could bind them.
  const struct {
    const char *name, *compatible;
    bool binds;
  } cases[] = {
      {"xdpe1a2g5b", "", true},
      {"vrmwatch", "", true},
      {"xdpe1a2g7b", "infineon,xdpe1a2g5b", false},
      {"xdpe1a2g7b", "infineon,vrmwatch", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    regulator(addr, 0x3E);
    i2c_client *cl = client(c.name, addr, c.compatible);
    i2c_driver *drv = i2c_host_bound_driver(cl);
    EXPECT_EQ(drv != nullptr, c.binds);
    if (drv) {
      EXPECT_STREQ(drv->driver.name, "vrmwatch");
      EXPECT_EQ(drv->remove, nullptr);
      EXPECT_EQ(drv->driver.of_match_table, nullptr);
    }
    i2c_host_remove_client(cl);
  }
}

}  // namespace
