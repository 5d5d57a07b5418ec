// Network devices that count and discard every frame sent to them, and the
// link kind "dummy" through which more of them are made.
#include "module.h"

#include "kernel/errno.h"
#include "kernel/sched.h"
#include "net/etherdevice.h"
#include "net/ethtool.h"
#include "net/percpu.h"
#include "net/rtnetlink.h"

// Loading registers the link kind first and then creates numdummies devices, each configured by
// dummy_setup during allocation. Frames reach dummy_xmit, which adds them to the current CPU's
// counters and frees them; dummy_get_stats64 sums those counters on request. Devices point back at
// dummy_link_ops, so unregistering the kind also deletes the devices, both on unload and after a
// failed load.
MODULE_ALIAS("rtnl-link-dummy");
MODULE_DESCRIPTION("Dummy netdevice driver which discards all packets sent to it");

// Zero or a negative value creates no device at load, but the link kind is still registered.
// Permission 0 keeps the parameter out of sysfs.
static int numdummies = 1;
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");
module_param(numdummies, int, 0);

#define __read_mostly __attribute__((section(".data..read_mostly")))

namespace {

// Features a device that touches no byte of a frame can claim.
constexpr netdev_features_t DUMMY_FEATURES = 0x0000000E4FDD0069ull;

// The device's own class for the body's transmit busy lock.
lock_class_key qdisc_tx_busylock_key;

int set_multicast_list(net_device *, netdev_hw_addr_list *, netdev_hw_addr_list *) { return 0; }

void dummy_get_stats64(net_device *dev, rtnl_link_stats64 *stats) {
  dev_lstats_read(dev, &stats->tx_packets, &stats->tx_bytes);
}

int dummy_dev_init(net_device *dev) {
  // With this type set, the core allocates dev->lstats after ndo_init returns and frees it later,
  // so neither is done here.
  dev->pcpu_stat_type = NETDEV_PCPU_STAT_LSTATS;
  dev->qdisc_tx_busylock = &qdisc_tx_busylock_key;
  return 0;
}

int dummy_xmit(sk_buff *skb, net_device *dev) {
  pcpu_lstats *lstats = this_cpu_ptr(dev->lstats);
  // The update section lets a reader on a 32-bit machine retry instead of seeing half of a 64-bit
  // count.
  u64_stats_update_begin(&lstats->syncp);
  u64_stats_inc(&lstats->packets);
  u64_stats_add(&lstats->bytes, skb->len);
  u64_stats_update_end(&lstats->syncp);
  skb_tx_timestamp(skb);
  // This comes last because it may free the frame whose length and timestamp are used above.
  // consume_skb also keeps the discard from being reported as a drop.
  consume_skb(skb);
  return NETDEV_TX_OK;
}

int dummy_change_carrier(net_device *dev, bool new_carrier) {
  if (new_carrier)
    netif_carrier_on(dev);
  else
    netif_carrier_off(dev);
  return 0;
}

const netdev_ops dummy_netdev_ops = {
    .ndo_init = dummy_dev_init,
    .ndo_start_xmit = dummy_xmit,
    .ndo_set_rx_mode_async = set_multicast_list,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_get_stats64 = dummy_get_stats64,
    .ndo_change_carrier = dummy_change_carrier,
};

const ethtool_ops dummy_ethtool_ops = {
    .get_ts_info = ethtool_op_get_ts_info,
};

void dummy_setup(net_device *dev) {
  // ether_setup must run first: it sets the Ethernet defaults, among them IFF_MULTICAST and the
  // MTU limits, that the lines below change.
  ether_setup(dev);
  dev->netdev_ops = &dummy_netdev_ops;
  dev->ethtool_ops = &dummy_ethtool_ops;
  dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
  dev->lltx = true;
  dev->flags &= ~IFF_MULTICAST;
  dev->flags |= IFF_NOARP;
  dev->features |= DUMMY_FEATURES;
  dev->hw_features |= dev->features;
  dev->hw_enc_features |= dev->features;
  dev->needs_free_netdev = 1;
  dev->request_ops_lock = 1;
  eth_hw_addr_random(dev);
  // A max_mtu of 0 switches off the core's upper limit.
  dev->min_mtu = 0;
  dev->max_mtu = 0;
}

int dummy_validate(nlattr *tb[], nlattr *[], netlink_ext_ack *) {
  if (tb[IFLA_ADDRESS]) {
    // The length comes first because the address check reads six bytes.
    if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN) return -EINVAL;
    if (!is_valid_ether_addr(static_cast<const uint8_t *>(nla_data(tb[IFLA_ADDRESS])))) return -EADDRNOTAVAIL;
  }
  return 0;
}

rtnl_link_ops dummy_link_ops __read_mostly = {
    .kind = "dummy",
    .setup = dummy_setup,
    .validate = dummy_validate,
};

int dummy_init_one() {
  net_device *dev = alloc_netdev_mqs(0, "dummy%d", NET_NAME_ENUM, dummy_setup, 1, 1);
  if (!dev) return -ENOMEM;
  // Set before registration, so that rtnl_link_unregister can find the device and delete it.
  dev->rtnl_link_ops = &dummy_link_ops;
  int err = register_netdev(dev);
  if (err < 0) free_netdev(dev);
  return err;
}

}  // namespace

// The exit text stands before the init text in this module's file.
static void __exit dummy_cleanup_module() { rtnl_link_unregister(&dummy_link_ops); }

static int __init dummy_init_module() {
  int err = rtnl_link_register(&dummy_link_ops);
  if (err < 0) return err;
  for (int i = 0; i < numdummies && !err; ++i) {
    err = dummy_init_one();
    cond_resched();
  }
  // This also removes the devices made before the one that failed.
  if (err < 0) rtnl_link_unregister(&dummy_link_ops);
  return err;
}

module_init(dummy_init_module);
module_exit(dummy_cleanup_module);
