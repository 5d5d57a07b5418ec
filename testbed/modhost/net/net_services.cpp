// Where the network side's exported services live, by export name.
#include <sched.h>
#include <sys/random.h>

#include <cstring>
#include <string>

#include "irq/interrupt.h"
#include "net/crc32.h"
#include "net/ethtool.h"
#include "net/rtnetlink.h"
#include "net_internal.h"

namespace {

// Resolves export names to addresses by searching a constant table. The SERVICE macro takes the
// name from the function's own spelling, so the two cannot drift apart. Entries are written out by
// hand where the exported name differs from the local function, where the export is data, or where
// a cast must choose among the C++ overloads. The two small functions here back such hand-written
// entries.
void random_bytes(void *buf, size_t len) {
  auto *p = static_cast<uint8_t *>(buf);
  while (len) {
    ssize_t n = getrandom(p, len, 0);
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop then
    // asks for the rest. There is no result to report an error with, so the function returns only
    // with a full buffer.
    if (n <= 0) continue;
    p += n;
    len -= size_t(n);
  }
}

int yield_processor() {
  sched_yield();
  // The result is 0 whether or not another thread got to run.
  return 0;
}

struct net_service {
  const char *name;
  // Holds functions and data alike; the PHY feature mask is data.
  const void *address;
};

// clang-format off
#define SERVICE(fn) {#fn, reinterpret_cast<const void *>(fn)}
// clang-format on

const net_service services[] = {
    SERVICE(alloc_netdev_mqs),
    SERVICE(free_netdev),
    SERVICE(register_netdev),
    SERVICE(unregister_netdev),
    SERVICE(ether_setup),
    SERVICE(eth_mac_addr),
    SERVICE(eth_validate_addr),
    SERVICE(eth_type_trans),
    SERVICE(dev_addr_mod),
    SERVICE(netif_rx),
    SERVICE(netif_tx_wake_queue),
    SERVICE(dev_trans_start),
    SERVICE(netif_carrier_on),
    SERVICE(netif_carrier_off),
    SERVICE(dev_lstats_read),
    SERVICE(netdev_err),
    SERVICE(netdev_warn),
    SERVICE(netdev_notice),
    SERVICE(__dynamic_netdev_dbg),
    SERVICE(__netdev_alloc_skb),
    SERVICE(skb_put),
    SERVICE(consume_skb),
    SERVICE(dev_kfree_skb_any_reason),
    SERVICE(skb_clone_tx_timestamp),
    SERVICE(skb_tstamp_tx),
    SERVICE(skb_defer_rx_timestamp),
    SERVICE(ethtool_op_get_ts_info),
    SERVICE(rtnl_link_register),
    SERVICE(rtnl_link_unregister),
    SERVICE(crc32_le),
    SERVICE(crc32_be),
    SERVICE(request_irq),
    SERVICE(free_irq),
    SERVICE(disable_irq),
    SERVICE(disable_irq_nosync),
    SERVICE(enable_irq),
    {"phy_basic_t1s_p2mp_features", phy_basic_t1s_p2mp_features},
    SERVICE(phy_drivers_register),
    SERVICE(phy_drivers_unregister),
    SERVICE(phy_modify_mmd),
    SERVICE(genphy_read_mmd_c45),
    SERVICE(genphy_write_mmd_c45),
    SERVICE(genphy_c45_plca_get_cfg),
    SERVICE(genphy_c45_plca_set_cfg),
    SERVICE(genphy_c45_plca_get_status),
    {"get_random_bytes", reinterpret_cast<const void *>(random_bytes)},
    {"__SCT__cond_resched", reinterpret_cast<const void *>(yield_processor)},
    {"memcpy",
     reinterpret_cast<const void *>(static_cast<void *(*)(void *, const void *, size_t)>(std::memcpy))},
    {"memset", reinterpret_cast<const void *>(static_cast<void *(*)(void *, int, size_t)>(std::memset))},
};

}  // namespace

// Names must match exactly. On a miss the result is false and address keeps its old value.
bool net_service_address(const std::string &name, uintptr_t &address) {
  for (const net_service &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  return false;
}
