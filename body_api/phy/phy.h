// The PHY core as modules see it: PHY devices on an MDIO bus and the
// drivers that bind to them by identifier.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct module;
struct phy_device;
struct mii_bus;

inline constexpr int SPEED_10 = 10;
inline constexpr int DUPLEX_HALF = 0;
inline constexpr int DUPLEX_FULL = 1;
inline constexpr int DUPLEX_UNKNOWN = 0xFF;
inline constexpr int AUTONEG_DISABLE = 0;
inline constexpr int AUTONEG_ENABLE = 1;

inline constexpr int MDIO_MMD_PCS = 3;

// One entry of an MDIO identifier table.
struct mdio_device_id {
  uint32_t phy_id;
  uint32_t phy_id_mask;
};
static_assert(sizeof(mdio_device_id) == 8);

struct phy_plca_cfg;
struct phy_plca_status;

// Link-mode bit set, as wide as the body's link-mode list.
inline constexpr int ETHTOOL_LINK_MODE_WORDS = 4;

// A PHY driver record. Words 0 to 20 are the generic driver part that the
// body fills at registration.
using phy_fn = void (*)(void);
struct phy_driver {
  uint32_t generic[21];
  uint32_t phy_id;                // 21
  const char *name;               // 22
  uint32_t phy_id_mask;           // 23
  const unsigned long *features;  // 24
  phy_fn pos25_35[11];
  int (*config_aneg)(phy_device *phydev);  // 36
  phy_fn pos37;
  int (*read_status)(phy_device *phydev);  // 38
  phy_fn pos39_45[7];
  int (*read_mmd)(phy_device *phydev, int devnum, uint16_t regnum);  // 46
  int (*write_mmd)(phy_device *phydev, int devnum, uint16_t regnum,
                   uint16_t val);  // 47
  phy_fn pos48_63[16];
  int (*set_loopback)(phy_device *phydev, bool enable, int speed);  // 64
  phy_fn pos65_68[4];
  int (*get_plca_cfg)(phy_device *phydev, phy_plca_cfg *plca_cfg);        // 69
  int (*set_plca_cfg)(phy_device *phydev, const phy_plca_cfg *plca_cfg);  // 70
  int (*get_plca_status)(phy_device *phydev, phy_plca_status *plca_st);   // 71
  phy_fn pos72_75[4];
};
#define VOK_PHY_POS(member, pos) static_assert(offsetof(phy_driver, member) == (pos)*4, #member)
VOK_PHY_POS(phy_id, 21);
VOK_PHY_POS(name, 22);
VOK_PHY_POS(phy_id_mask, 23);
VOK_PHY_POS(features, 24);
VOK_PHY_POS(config_aneg, 36);
VOK_PHY_POS(read_status, 38);
VOK_PHY_POS(read_mmd, 46);
VOK_PHY_POS(write_mmd, 47);
VOK_PHY_POS(set_loopback, 64);
VOK_PHY_POS(get_plca_cfg, 69);
VOK_PHY_POS(set_plca_cfg, 70);
VOK_PHY_POS(get_plca_status, 71);
#undef VOK_PHY_POS

struct phy_device {
  mii_bus *bus;
  int addr;
  uint32_t phy_id;
  const phy_driver *drv;
  int link;
  int autoneg;
  int speed;
  int duplex;
  bool loopback_enabled;
  void *body;  // the body's own bookkeeping
};

// PLCA settings, for the body's generic Clause-45 routines.
struct phy_plca_cfg {
  int version;
  int enabled;
  int node_id;
  int node_cnt;
  int to_tmr;
  int burst_cnt;
  int burst_tmr;
};

struct phy_plca_status {
  bool pst;
};

extern "C" {
extern const unsigned long phy_basic_t1s_p2mp_features[ETHTOOL_LINK_MODE_WORDS];
int phy_drivers_register(phy_driver *new_driver, int n, module *owner);
void phy_drivers_unregister(phy_driver *drv, int n);
int phy_modify_mmd(phy_device *phydev, int devad, uint32_t regnum, uint16_t mask, uint16_t set);
int genphy_read_mmd_c45(phy_device *phydev, int devnum, uint16_t regnum);
int genphy_write_mmd_c45(phy_device *phydev, int devnum, uint16_t regnum, uint16_t val);
int genphy_c45_plca_get_cfg(phy_device *phydev, phy_plca_cfg *plca_cfg);
int genphy_c45_plca_set_cfg(phy_device *phydev, const phy_plca_cfg *plca_cfg);
int genphy_c45_plca_get_status(phy_device *phydev, phy_plca_status *plca_st);
}
