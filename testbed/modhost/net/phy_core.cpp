// The PHY core: drivers bind to PHYs by identifier; register access goes
// to a Clause-45 register file per PHY.
#include <map>

#include <cerrno>
#include "net_internal.h"

namespace {

// Models PHYs as sparse register maps and pairs them with drivers by identifier. Pairing is tried
// from both sides: when a PHY is added, and for unbound PHYs when drivers are registered. The
// generic accessors work on the map directly, while phy_modify_mmd goes through the bound driver's
// routines, and the PLCA functions pack and unpack settings on top of the generic accessors. The
// link lock guards the two lists, but register access takes no lock.
struct phy_book {
  std::map<uint32_t, uint16_t> c45;  // (device << 16 | register) -> value
  unsigned writes = 0;
};

// Kept in registration order, so the earliest matching driver wins.
std::vector<phy_driver *> drivers;
std::vector<phy_device *> phys;

phy_book *book(phy_device *phydev) { return static_cast<phy_book *>(phydev->body); }

// Only bits set in the driver's mask count: with mask 0xFFFFFFF0, 0x12345671 matches 0x12345678. A
// mask of 0 matches any PHY.
bool matches(const phy_driver *drv, uint32_t phy_id) {
  return (drv->phy_id & drv->phy_id_mask) == (phy_id & drv->phy_id_mask);
}

// Only sets the pointer; no driver routine is called. Without a match drv stays null, and the next
// driver registration tries again.
void bind(phy_device *phydev) {
  for (phy_driver *drv : drivers)
    if (matches(drv, phydev->phy_id)) {
      phydev->drv = drv;
      return;
    }
}

constexpr int MDIO_MMD_VEND2 = 31;
// PLCA registers of the vendor-2 device (Open Alliance layout).
constexpr uint16_t PLCA_IDVER = 0xCA00, PLCA_CTRL0 = 0xCA01, PLCA_CTRL1 = 0xCA02, PLCA_STATUS = 0xCA03,
                   PLCA_TOTMR = 0xCA04, PLCA_BURST = 0xCA05;

}  // namespace

extern "C" {

// Link mode 99: 10BASE-T1S multidrop, half duplex.
const unsigned long phy_basic_t1s_p2mp_features[ETHTOOL_LINK_MODE_WORDS] = {0, 0, 0, 1ul << (99 % 32)};

int phy_drivers_register(phy_driver *new_driver, int n, module *) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  // Stores pointers into the caller's array, which must stay in place until it is unregistered.
  for (int i = 0; i < n; ++i) drivers.push_back(&new_driver[i]);
  for (phy_device *phydev : phys)
    if (!phydev->drv) bind(phydev);
  return 0;
}

void phy_drivers_unregister(phy_driver *drv, int n) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  for (int i = 0; i < n; ++i) {
    // Detaches PHYs first, so none keeps a pointer to a driver that is going away. They stay
    // unbound until the next registration.
    for (phy_device *phydev : phys)
      if (phydev->drv == &drv[i]) phydev->drv = nullptr;
    for (auto it = drivers.begin(); it != drivers.end(); ++it)
      if (*it == &drv[i]) {
        drivers.erase(it);
        break;
      }
  }
}

int genphy_read_mmd_c45(phy_device *phydev, int devnum, uint16_t regnum) {
  auto &regs = book(phydev)->c45;
  // Device and register share one key: device 31, register 0xCA02 gives 0x1FCA02.
  auto it = regs.find(uint32_t(devnum) << 16 | regnum);
  // A register never written reads as 0, and values are 16 bits wide, so the result is never
  // negative.
  return it == regs.end() ? 0 : it->second;
}

int genphy_write_mmd_c45(phy_device *phydev, int devnum, uint16_t regnum, uint16_t val) {
  book(phydev)->c45[uint32_t(devnum) << 16 | regnum] = val;
  book(phydev)->writes++;
  return 0;
}

// Through the driver's access routines; a write only when bits change.
int phy_modify_mmd(phy_device *phydev, int devad, uint32_t regnum, uint16_t mask, uint16_t set) {
  const phy_driver *drv = phydev->drv;
  // Without the range check the cast below would turn register 0x10001 into register 1.
  if (!drv || !drv->read_mmd || !drv->write_mmd || regnum > 0xFFFF) return -EOPNOTSUPP;
  int old = drv->read_mmd(phydev, devad, uint16_t(regnum));
  if (old < 0) return old;
  // Old 0x1234 with mask 0x00FF and set 0x0056 gives 0x1256. Bits of set outside the mask are set
  // too.
  uint16_t value = uint16_t((old & ~mask) | set);
  return value == old ? 0 : drv->write_mmd(phydev, devad, uint16_t(regnum), value);
}

int genphy_c45_plca_get_cfg(phy_device *phydev, phy_plca_cfg *cfg) {
  int idver = genphy_read_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_IDVER);
  cfg->version = idver;
  cfg->enabled = !!(genphy_read_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_CTRL0) & 0x8000);
  int ctrl1 = genphy_read_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_CTRL1);
  // The upper byte is the node count, the lower the node's own identifier: 0x0803 means 8 nodes,
  // identifier 3.
  cfg->node_cnt = (ctrl1 >> 8) & 0xFF;
  cfg->node_id = ctrl1 & 0xFF;
  cfg->to_tmr = genphy_read_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_TOTMR) & 0xFF;
  int burst = genphy_read_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_BURST);
  cfg->burst_cnt = (burst >> 8) & 0xFF;
  cfg->burst_tmr = burst & 0xFF;
  return 0;
}

// Negative members are left as they are.
int genphy_c45_plca_set_cfg(phy_device *phydev, const phy_plca_cfg *cfg) {
  // Both values share one register, so it is read first to keep the half not being changed: 0x0803
  // with node_id 5 and node_cnt -1 becomes 0x0805.
  if (cfg->node_id >= 0 || cfg->node_cnt >= 0) {
    int ctrl1 = genphy_read_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_CTRL1);
    if (cfg->node_id >= 0) ctrl1 = (ctrl1 & 0xFF00) | (cfg->node_id & 0xFF);
    if (cfg->node_cnt >= 0) ctrl1 = (ctrl1 & 0x00FF) | (cfg->node_cnt & 0xFF) << 8;
    genphy_write_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_CTRL1, uint16_t(ctrl1));
  }
  // Written after the node settings, so enabling takes effect with them in place.
  if (cfg->enabled >= 0) genphy_write_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_CTRL0, cfg->enabled ? 0x8000 : 0);
  return 0;
}

int genphy_c45_plca_get_status(phy_device *phydev, phy_plca_status *st) {
  st->pst = genphy_read_mmd_c45(phydev, MDIO_MMD_VEND2, PLCA_STATUS) & 0x8000;
  return 0;
}

}  // extern "C"

phy_device *phy_add(int addr, uint32_t phy_id) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  auto *phydev = new phy_device{};
  phydev->addr = addr;
  phydev->phy_id = phy_id;
  phydev->link = 0;
  phydev->speed = -1;
  phydev->duplex = DUPLEX_UNKNOWN;
  phydev->autoneg = AUTONEG_ENABLE;
  phydev->body = new phy_book;
  phys.push_back(phydev);
  bind(phydev);
  return phydev;
}

// Frees the PHY without calling its driver; phydev is invalid afterwards.
void phy_remove(phy_device *phydev) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  for (auto it = phys.begin(); it != phys.end(); ++it)
    if (*it == phydev) {
      phys.erase(it);
      break;
    }
  delete book(phydev);
  delete phydev;
}

uint16_t phy_c45_peek(phy_device *phydev, int devad, uint16_t reg) {
  return uint16_t(genphy_read_mmd_c45(phydev, devad, reg));
}

void phy_c45_poke(phy_device *phydev, int devad, uint16_t reg, uint16_t value) {
  // Bypasses the write counter, so phy_c45_writes reports only writes made through
  // genphy_write_mmd_c45.
  book(phydev)->c45[uint32_t(devad) << 16 | reg] = value;
}

unsigned phy_c45_writes(phy_device *phydev) { return book(phydev)->writes; }
