// t1sport on the PHY core: binding by exact identifier, the fixed status
// and loopback through the PCS control register.
#include "modhost_test_support.h"
#include "net_host.h"

namespace {

// Runs the driver against a simulated PHY at address 1 that carries the matching identifier. SetUp
// loads the module before adding the PHY and stops the test if nothing bound, so the test bodies
// may use phy->drv without a check. They call the driver's operations straight through that
// pointer, then compare the fields of phy, the register contents and the count of register writes.
constexpr uint32_t adin1140 = 0x0283BE00;
constexpr int pcs = 3;
constexpr uint16_t pcs_ctrl = 0x08F3;

class t1sport_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    ASSERT_EQ(modhost_load(module_file("t1sport")), 0);
    phy = phy_add(1, adin1140);
    ASSERT_NE(phy->drv, nullptr);
  }
  void TearDown() override {
    phy_remove(phy);
    modhost_test::TearDown();
  }
  phy_device *phy = nullptr;
};

TEST_F(t1sport_test, BindsOnlyItsExactIdentifier) {
  EXPECT_STREQ(phy->drv->name, "T1SPORT");
  for (int bit = 0; bit < 32; ++bit) {
    // Flipping one bit at a time shows that the match ignores no bit: bit 0 gives 0x0283BE01,
    // which a driver matching under a revision mask would still accept. The PHY is removed before
    // the next turn reuses address 2.
    phy_device *other = phy_add(2, adin1140 ^ (1u << bit));
    EXPECT_EQ(other->drv, nullptr) << bit;
    phy_remove(other);
  }
  // Unloading must detach the driver but leave phy in place, since TearDown still removes it.
  ASSERT_EQ(modhost_unload("t1sport"), 0);
  EXPECT_EQ(phy->drv, nullptr);
  phy_device *late = phy_add(3, adin1140);
  EXPECT_EQ(late->drv, nullptr);
  ASSERT_EQ(modhost_load(module_file("t1sport")), 0);
  EXPECT_NE(late->drv, nullptr) << "a driver registered later binds waiting PHYs";
  phy_remove(late);
}

TEST_F(t1sport_test, StatusIsFixedWithoutReadingThePhy) {
  // In the first row all four fields differ from the fixed status; in the second the link is
  // already up and a faster, full-duplex setting must be overwritten.
  const struct {
    int link, autoneg, speed, duplex;
  } before[] = {{0, AUTONEG_ENABLE, -1, DUPLEX_UNKNOWN}, {1, AUTONEG_DISABLE, 100, DUPLEX_FULL}};
  for (const auto &b : before) {
    phy->link = b.link;
    phy->autoneg = b.autoneg;
    phy->speed = b.speed;
    phy->duplex = b.duplex;
    EXPECT_EQ(phy->drv->read_status(phy), 0);
    EXPECT_EQ(phy->link, 1);
    EXPECT_EQ(phy->autoneg, AUTONEG_DISABLE);
    EXPECT_EQ(phy->speed, 10);
    EXPECT_EQ(phy->duplex, DUPLEX_HALF);
  }
  EXPECT_EQ(phy->drv->config_aneg(phy), 0);
  EXPECT_EQ(phy_c45_writes(phy), 0u);
}

TEST_F(t1sport_test, LoopbackSetsOnlyThePcsLoopbackBit) {
  const struct {
    bool enable;
    int speed;
    uint16_t before;
    int result;
    // Enabling ORs in 0x4000, so 0x8123 becomes 0xC123, and disabling clears that bit alone. Speed
    // 10 is refused when enabling but accepted when disabling.
    uint16_t after;
  } cases[] = {
      {true, 0, 0x0000, 0, 0x4000},
      {true, 0, 0x8123, 0, 0xC123},
      {false, 0, 0xC123, 0, 0x8123},
      {false, 10, 0x4001, 0, 0x0001},
      {true, 10, 0x0123, -EOPNOTSUPP, 0x0123},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.enable << " " << c.speed << " " << std::hex << c.before);
    phy_c45_poke(phy, pcs, pcs_ctrl, c.before);
    unsigned writes = phy_c45_writes(phy);
    EXPECT_EQ(phy->drv->set_loopback(phy, c.enable, c.speed), c.result);
    EXPECT_EQ(phy_c45_peek(phy, pcs, pcs_ctrl), c.after);
    // Comparing the register alone would miss a refused call that wrote the old value back, so the
    // write count must stand still too.
    if (c.result) {
      EXPECT_EQ(phy_c45_writes(phy), writes);
    }
  }
}

TEST_F(t1sport_test, RegisterAndPlcaAccessGoThroughTheGenericRoutines) {
  EXPECT_EQ(phy->drv->write_mmd(phy, 31, 0xCA02, 0x0803), 0);
  EXPECT_EQ(phy->drv->read_mmd(phy, 31, 0xCA02), 0x0803);
  phy_plca_cfg cfg{};
  EXPECT_EQ(phy->drv->get_plca_cfg(phy, &cfg), 0);
  EXPECT_EQ(cfg.node_cnt, 8);
  EXPECT_EQ(cfg.node_id, 3);
  EXPECT_EQ(phy->drv->features, phy_basic_t1s_p2mp_features);
}

}  // namespace
