// psuwatch: identification by MFR_MODEL over an adapter that can do the
// needed SMBus reads, the description handed to the PMBus core, and its
// byte and word hooks.
#include "pmbus_test_support.h"

namespace {

// Puts a modelled supply on the bus, creates an i2c client so that the driver's probe runs, and
// then checks the probe's result, the transfers the device saw and the record the PMBus core kept.
// The model text has to be set before the client is created, because creation triggers the probe.
// The earlier tests cover refusals, where the core must not be reached. The later ones bind a
// supply, take the hook pointers out of the recorded description and call them directly, counting
// transfers from a baseline taken after binding.
constexpr uint16_t addr = 0x58;

class psuwatch_test : public pmbus_client_test {
 protected:
  void SetUp() override {
    pmbus_client_test::SetUp();
    load("psuwatch");
  }
  // A bound supply whose description the core holds.
  pmbus_chip_info *bound(pmbus_device_model &dev, i2c_client *&c) {
    // Register 0x9A is MFR_MODEL; the probe reads it while the next line runs, so the text must
    // already be there.
    dev.set_text(0x9A, "APS-379-01");
    c = client("psuwatch", addr);
    EXPECT_NE(i2c_host_bound_driver(c), nullptr);
    // The newest record belongs to the client just made. With no record the index would be -1, so
    // null comes back and the calling tests stop at their ASSERT_NE.
    return core().count ? core().probes[core().count - 1].info : nullptr;
  }
  using byte_hook = int (*)(i2c_client *, int, int);
  using word_hook = int (*)(i2c_client *, int, int, int);
};

// The match ignores case and stops after seven characters: "Aps-379X" passes because its eighth is
// not looked at, "APS-37" is one short, and "APS-378-01" differs at the seventh.
TEST_F(psuwatch_test, ModelIdentifiesTheSupplyByItsFirstSevenBytes) {
  const struct {
    const char *model;
    int result;
    const char *message;
  } cases[] = {
      {"APS-379-01", 0, nullptr},
      {"APS-379", 0, nullptr},
      {"aps-379", 0, nullptr},
      {"Aps-379X", 0, nullptr},
      {"APS-37", -ENODEV, "0-0058: Unsupported Manufacturer Model 'APS-37'\n"},
      {"APS-378-01", -ENODEV, "0-0058: Unsupported Manufacturer Model 'APS-378-01'\n"},
      {"psuwatch", -ENODEV, "0-0058: Unsupported Manufacturer Model 'psuwatch'\n"},
      {"D1U74T-W-1600", -ENODEV, "0-0058: Unsupported Manufacturer Model 'D1U74T-W-1600'\n"},
      {"", -ENODEV, "0-0058: Unsupported Manufacturer Model ''\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    modhost_log_clear();
    // Core records pile up over the rounds, so each round compares against the count it started
    // with.
    int probes = core().count;
    pmbus_device_model &dev = device(addr);
    dev.set_text(0x9A, c.model);
    i2c_client *cl = client("psuwatch", addr);
    EXPECT_EQ(i2c_host_last_probe(cl), c.result);
    EXPECT_EQ(i2c_host_bound_driver(cl) != nullptr, c.result == 0);
    // The bool adds 1 for an accepted model and 0 for a refused one: refusal comes before the
    // driver registers with the core.
    EXPECT_EQ(core().count, probes + (c.result == 0));
    EXPECT_EQ(errors(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    i2c_host_remove_client(cl);
  }
}

TEST_F(psuwatch_test, AdapterLackingANeededReadIsRefusedWithoutTransfer) {
  pmbus_device_model &dev = device(addr);
  dev.set_text(0x9A, "APS-379");
  // One capability is removed from the full set per round, so a refusal can only be due to that
  // read. The model text itself would be accepted.
  for (uint32_t missing :
       {I2C_FUNC_SMBUS_READ_BYTE_DATA, I2C_FUNC_SMBUS_READ_WORD_DATA, I2C_FUNC_SMBUS_READ_BLOCK_DATA}) {
    SCOPED_TRACE(missing);
    i2c_host_set_functionality(adapter, smbus_all & ~missing);
    i2c_client *cl = client("psuwatch", addr);
    EXPECT_EQ(i2c_host_last_probe(cl), -ENODEV);
    i2c_host_remove_client(cl);
  }
  // The capability check has to come before the MFR_MODEL read, or the log would hold an access.
  EXPECT_TRUE(dev.accesses().empty());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(core().count, 0);
  i2c_host_set_functionality(adapter, smbus_reads);
  i2c_client *cl = client("psuwatch", addr);
  EXPECT_EQ(i2c_host_last_probe(cl), 0) << "the three reads are all it needs";
}

// A bus fault and an oversized count end alike: the read's own code is returned, one general
// message is logged and the core is not called. 33 is the first count above the SMBus limit of 32.
TEST_F(psuwatch_test, UnreadableModelFailsWithTheReadsError) {
  const struct {
    int fault;  // 0: the device answers, claiming count
    uint8_t count;
    int result;
  } cases[] = {{-EIO, 0, -EIO}, {-ENXIO, 0, -ENXIO}, {0, 33, -EPROTO}, {0, 0xFF, -EPROTO}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.result);
    modhost_log_clear();
    pmbus_device_model &dev = device(addr);
    dev.set_text(0x9A, std::string(40, 'P'));
    if (c.fault)
      dev.fail(0x9A, c.fault);
    else
      dev.claim_count(0x9A, c.count);
    i2c_client *cl = client("psuwatch", addr);
    EXPECT_EQ(i2c_host_last_probe(cl), c.result);
    EXPECT_EQ(errors(), std::vector<std::string>{"0-0058: Failed to read Manufacturer Model\n"});
    i2c_host_remove_client(cl);
  }
  EXPECT_EQ(core().count, 0);
}

TEST_F(psuwatch_test, CoreGetsTheStaticDescription) {
  i2c_client *cl;
  pmbus_chip_info *info = bound(device(addr), cl);
  ASSERT_NE(info, nullptr);
  // Equal pointers show that the static record itself is handed over, not a copy, so all bound
  // supplies share it.
  EXPECT_EQ(info, symbol<pmbus_chip_info>("psuwatch", "psuwatch_info"));
  EXPECT_EQ(core().probes[0].client, cl);
  // The recorder's 1 keeps a missing hook apart from a hook that returned 0 or a negative error.
  EXPECT_EQ(core().probes[0].identify_result, 1) << "no identify hook";
  expected_chip_info want{1,
                          {0x2F4},
                          0,
                          {},
                          symbol<void>("psuwatch", "psuwatch_read_byte_data"),
                          symbol<void>("psuwatch", "psuwatch_read_word_data"),
                          nullptr,
                          0,
                          nullptr};
  // A symbol that is not found gives null, and null would match a missing hook in the comparison
  // below without notice.
  ASSERT_NE(want.read_byte_hook, nullptr);
  ASSERT_NE(want.read_word_hook, nullptr);
  EXPECT_EQ(chip_info_differences(core().probes[0].seen, want), std::vector<std::string>{});
}

TEST_F(psuwatch_test, VoutModeIsFixedAndOtherBytesAreLeftToTheCore) {
  pmbus_device_model &dev = device(addr, 2);
  // The device holds a different mode on purpose: a hook that read it would return 0x17 instead of
  // the fixed 0x1C, which in linear mode carries the exponent 28 - 32 = -4.
  dev.set_byte(0, 0x20, 0x17);
  i2c_client *cl;
  pmbus_chip_info *info = bound(dev, cl);
  ASSERT_NE(info, nullptr);
  auto hook = reinterpret_cast<byte_hook>(info->read_byte_hook);
  size_t transfers = dev.accesses().size();
  for (int page : {0, 1, 7}) EXPECT_EQ(hook(cl, page, 0x20), 0x1C) << page;
  // -ENODATA tells the PMBus core to do its ordinary read. 0x1F and 0x21 check both sides of
  // VOUT_MODE.
  for (int reg : {0x00, 0x01, 0x1F, 0x21, 0x8B, 0x99}) EXPECT_EQ(hook(cl, 0, reg), -ENODATA) << reg;
  EXPECT_EQ(dev.accesses().size(), transfers);
}

TEST_F(psuwatch_test, ReadVoutKeepsTheNonNegativeElevenBitValue) {
  pmbus_device_model &dev = device(addr, 2);
  i2c_client *cl;
  pmbus_chip_info *info = bound(dev, cl);
  ASSERT_NE(info, nullptr);
  auto hook = reinterpret_cast<word_hook>(info->read_word_hook);
  // The low eleven bits are read as two's complement and negatives become 0: 0xF810 keeps 0x010 =
  // 16, 0x07FF is -1 and gives 0, 0x0400 is -1024 and gives 0.
  const struct {
    uint16_t word;
    int value;
  } cases[] = {{0x07FF, 0}, {0x03FF, 1023}, {0xF810, 16}, {0x0400, 0},
               {0x0000, 0}, {0xFBFF, 1023}, {0x0190, 400}};
  for (const auto &c : cases) {
    dev.set_word(0, 0x8B, c.word);
    // Page 1 holds 1, a value no case expects, so a read from the page passed in would show.
    dev.set_word(1, 0x8B, 0x0001);
    EXPECT_EQ(hook(cl, 1, 0, 0x8B), c.value) << std::hex << c.word << " read from page 0 whatever was asked";
    EXPECT_EQ(dev.accesses().back().command, 0x8B);
    EXPECT_EQ(dev.accesses().back().page, 0);
  }
  dev.fail(0x8B, -EIO);
  // The error has to be caught before the value is reduced: -EIO put through the same masking and
  // clamping would come out as a plausible 0 volts.
  EXPECT_EQ(hook(cl, 0, 0xFF, 0x8B), -EIO);
}

TEST_F(psuwatch_test, LimitsTheSupplyLacksAreAbsentAndTheirNeighboursAreNot) {
  pmbus_device_model &dev = device(addr);
  i2c_client *cl;
  pmbus_chip_info *info = bound(dev, cl);
  ASSERT_NE(info, nullptr);
  auto hook = reinterpret_cast<word_hook>(info->read_word_hook);
  // For these commands -ENXIO tells the core that the register does not exist, so it need not ask
  // the device.
  const int absent[] = {0x40, 0x42, 0x43, 0x44, 0x46, 0x4A, 0x4B, 0x4F, 0x51, 0x52,
                        0x53, 0x6A, 0x6B, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xC0};
  size_t transfers = dev.accesses().size();
  // The sweep covers the other 255 commands, so an entry too many or too few in the driver's list
  // fails here. 0x8B is left out because it does cause a transfer.
  for (int reg = 0; reg < 0x100; ++reg) {
    if (reg == 0x8B) continue;
    bool is_absent = std::find(std::begin(absent), std::end(absent), reg) != std::end(absent);
    EXPECT_EQ(hook(cl, 0, 0xFF, reg), is_absent ? -ENXIO : -ENODATA) << std::hex << reg;
  }
  EXPECT_EQ(dev.accesses().size(), transfers) << "only READ_VOUT reaches the device";
}

TEST_F(psuwatch_test, BindsByI2cNameOnlyAndUnbindsWithTheModule) {
  // Both devices carry an acceptable model, so the first client stays unbound for want of a match,
  // not because identification failed.
  device(addr).set_text(0x9A, "APS-379");
  device(addr + 1).set_text(0x9A, "APS-379");
  i2c_client *by_tree = client("aps379", addr, "sony,psuwatch");
  EXPECT_EQ(i2c_host_bound_driver(by_tree), nullptr) << "the device-tree table only gives aliases";
  i2c_client *by_name = client("psuwatch", addr + 1);
  i2c_driver *drv = i2c_host_bound_driver(by_name);
  ASSERT_NE(drv, nullptr);
  EXPECT_STREQ(drv->driver.name, "psuwatch");
  EXPECT_EQ(drv->remove, nullptr);
  EXPECT_EQ(drv->driver.of_match_table, nullptr);
  EXPECT_EQ(drv->driver.owner, symbol<module>("psuwatch", "__this_module"));
  ASSERT_EQ(modhost_unload("psuwatch"), 0);
  // The client outlives the unload; only its driver is gone.
  EXPECT_EQ(i2c_host_bound_driver(by_name), nullptr);
  EXPECT_FALSE(i2c_host_driver_registered("psuwatch"));
}

}  // namespace
