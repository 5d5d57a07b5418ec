// Analog Devices ADIN1140 10BASE-T1S PHY: a fixed link status, the body's
// generic Clause-45 and PLCA routines, and loopback through the PCS.
#include "module.h"

#include "kernel/errno.h"
#include "phy/phy.h"

MODULE_DESCRIPTION("Analog Devices, Inc. ADIN1140 10BASE-T1S PHY");

namespace {

constexpr uint32_t PHY_ID_ADIN1140 = 0x0283BE00;

// 10BASE-T1S PCS control register and its loopback bit.
constexpr uint16_t MDIO_PCS_10T1S_CTRL = 0x08F3;
constexpr uint16_t MDIO_PCS_10T1S_CTRL_LB = 0x4000;

int adin1140_config_aneg(phy_device *) { return 0; }

// The link is shared multidrop media without negotiation: nothing to read.
int adin1140_read_status(phy_device *phydev) {
  phydev->link = 1;
  phydev->autoneg = AUTONEG_DISABLE;
  phydev->speed = SPEED_10;
  phydev->duplex = DUPLEX_HALF;
  return 0;
}

int adin1140_loopback(phy_device *phydev, bool enable, int speed) {
  if (enable && speed) return -EOPNOTSUPP;
  return phy_modify_mmd(phydev, MDIO_MMD_PCS, MDIO_PCS_10T1S_CTRL, MDIO_PCS_10T1S_CTRL_LB,
                        enable ? MDIO_PCS_10T1S_CTRL_LB : 0);
}

const mdio_device_id adin1140_tbl[] = {
    {PHY_ID_ADIN1140, 0xFFFFFFFF},
    {0, 0},
};
MODULE_DEVICE_TABLE(mdio, adin1140_tbl);

phy_driver adin1140_driver = {
    .phy_id = PHY_ID_ADIN1140,
    .name = "T1SPORT",
    .phy_id_mask = 0xFFFFFFFF,
    .features = phy_basic_t1s_p2mp_features,
    .config_aneg = adin1140_config_aneg,
    .read_status = adin1140_read_status,
    .read_mmd = genphy_read_mmd_c45,
    .write_mmd = genphy_write_mmd_c45,
    .set_loopback = adin1140_loopback,
    .get_plca_cfg = genphy_c45_plca_get_cfg,
    .set_plca_cfg = genphy_c45_plca_set_cfg,
    .get_plca_status = genphy_c45_plca_get_status,
};

}  // namespace

static int __init phy_module_init() { return phy_drivers_register(&adin1140_driver, 1, THIS_MODULE); }

static void __exit phy_module_exit() { phy_drivers_unregister(&adin1140_driver, 1); }

module_init(phy_module_init);
module_exit(phy_module_exit);
