// Network devices as modules see them. Layout is the body's own except
// where the operations record's positions are fixed (pinned below).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/time.h"
#include "net/skbuff.h"
#include "net/u64_stats.h"

// Defines the record that a network driver and the body share for one interface, with inline
// helpers that work on it directly. A driver gets the record and its private area from
// alloc_netdev_mqs, sets the operations and registers it; the body then calls the driver through
// netdev_ops. Running and stopped states are single bits in shared words, so the helpers access
// them atomically. The helpers that take a net_device for queue work act on transmit queue 0
// alone.
struct net_device;
struct ethtool_ops;
struct rtnl_link_ops;
struct lock_class_key {};

inline constexpr int ETH_ALEN = 6;
inline constexpr int ETH_HLEN = 14;
// Counts the 14-byte header but not the 4-byte checksum, which brings a frame to Ethernet's
// 64-byte minimum.
inline constexpr int ETH_ZLEN = 60;
inline constexpr int ETH_DATA_LEN = 1500;
inline constexpr int IFNAMSIZ = 16;

// Interface flags.
inline constexpr unsigned int IFF_UP = 0x1;
inline constexpr unsigned int IFF_BROADCAST = 0x2;
inline constexpr unsigned int IFF_NOARP = 0x80;
inline constexpr unsigned int IFF_PROMISC = 0x100;
inline constexpr unsigned int IFF_ALLMULTI = 0x200;
inline constexpr unsigned int IFF_MULTICAST = 0x1000;

// Private flags.
inline constexpr unsigned int IFF_LIVE_ADDR_CHANGE = 0x8000;
inline constexpr unsigned int IFF_NO_QUEUE = 0x80000;

// Bits of net_device::state.
inline constexpr unsigned int __LINK_STATE_START = 0;
// Bits of netdev_queue::state.
inline constexpr unsigned int __QUEUE_STATE_DRV_XOFF = 0;

// Results of a transmit operation.
inline constexpr int NETDEV_TX_OK = 0x00;
// The caller keeps the buffer and may offer it again, so a driver returning this must not have
// freed it.
inline constexpr int NETDEV_TX_BUSY = 0x10;

// Address-assignment and name-assignment types.
inline constexpr uint8_t NET_ADDR_RANDOM = 1;
inline constexpr uint8_t NET_NAME_UNKNOWN = 0;
inline constexpr uint8_t NET_NAME_ENUM = 1;

// Kinds of per-processor statistics the body allocates at registration.
inline constexpr uint8_t NETDEV_PCPU_STAT_NONE = 0;
inline constexpr uint8_t NETDEV_PCPU_STAT_LSTATS = 1;

// These counters are 32 bits wide here, so the byte counts wrap after 4 GiB; rtnl_link_stats64 has
// the 64-bit ones.
struct netdev_stats {
  unsigned long rx_packets;
  unsigned long tx_packets;
  unsigned long rx_bytes;
  unsigned long tx_bytes;
  unsigned long rx_errors;
  unsigned long tx_errors;
  unsigned long rx_dropped;
  unsigned long tx_dropped;
  unsigned long multicast;
  unsigned long collisions;
  unsigned long rx_length_errors;
  unsigned long rx_over_errors;
  unsigned long rx_crc_errors;
  unsigned long rx_frame_errors;
  unsigned long rx_fifo_errors;
  unsigned long rx_missed_errors;
  unsigned long tx_aborted_errors;
  unsigned long tx_carrier_errors;
  unsigned long tx_fifo_errors;
  unsigned long tx_heartbeat_errors;
  unsigned long tx_window_errors;
};

struct rtnl_link_stats64 {
  uint64_t rx_packets;
  uint64_t tx_packets;
  uint64_t rx_bytes;
  uint64_t tx_bytes;
  uint64_t rx_errors;
  uint64_t tx_errors;
  uint64_t rx_dropped;
  uint64_t tx_dropped;
};

// Light per-processor counters (statistics kind 1).
struct pcpu_lstats {
  u64_stats_t packets;
  u64_stats_t bytes;
  u64_stats_sync syncp;
} __attribute__((aligned(16)));

struct netdev_queue {
  unsigned long state;        // __QUEUE_STATE_DRV_XOFF
  unsigned long trans_start;  // jiffies of the last start
};

struct netdev_hw_addr {
  netdev_hw_addr *next;
  unsigned char addr[ETH_ALEN];
};

struct netdev_hw_addr_list {
  netdev_hw_addr *list;
  int count;
};

// Operations record: one word per position; unused positions stay empty.
using ndo_fn = void (*)(void);
struct netdev_ops {
  int (*ndo_init)(net_device *dev);  // 0
  ndo_fn pos1;
  int (*ndo_open)(net_device *dev);                      // 2
  int (*ndo_stop)(net_device *dev);                      // 3
  int (*ndo_start_xmit)(sk_buff *skb, net_device *dev);  // 4
  // Filler for positions 5 to 7. Naming one of them means splitting the array so that the total
  // number of words stays the same.
  ndo_fn pos5_7[3];
  void (*ndo_set_rx_mode)(net_device *dev);  // 8
  int (*ndo_set_rx_mode_async)(net_device *dev, netdev_hw_addr_list *uc,
                               netdev_hw_addr_list *mc);  // 9
  ndo_fn pos10;
  int (*ndo_set_mac_address)(net_device *dev, void *addr);  // 11
  int (*ndo_validate_addr)(net_device *dev);                // 12
  ndo_fn pos13_20[8];
  void (*ndo_tx_timeout)(net_device *dev, unsigned int txqueue);   // 21
  void (*ndo_get_stats64)(net_device *dev, rtnl_link_stats64 *s);  // 22
  ndo_fn pos23_24[2];
  netdev_stats *(*ndo_get_stats)(net_device *dev);  // 25
  ndo_fn pos26_27[2];
  void (*ndo_poll_controller)(net_device *dev);  // 28
  ndo_fn pos29_73[45];
  int (*ndo_change_carrier)(net_device *dev, bool new_carrier);  // 74
  ndo_fn pos75_79[5];
};
// Position 21 must lie at byte 21 * 4 = 84. A shifted member stops the build with its name as the
// message, as would 8-byte pointers.
#define VOK_NDO_POS(member, pos) static_assert(offsetof(netdev_ops, member) == (pos)*4, #member)
VOK_NDO_POS(ndo_init, 0);
VOK_NDO_POS(ndo_open, 2);
VOK_NDO_POS(ndo_stop, 3);
VOK_NDO_POS(ndo_start_xmit, 4);
VOK_NDO_POS(ndo_set_rx_mode, 8);
VOK_NDO_POS(ndo_set_rx_mode_async, 9);
VOK_NDO_POS(ndo_set_mac_address, 11);
VOK_NDO_POS(ndo_validate_addr, 12);
VOK_NDO_POS(ndo_tx_timeout, 21);
VOK_NDO_POS(ndo_get_stats64, 22);
VOK_NDO_POS(ndo_get_stats, 25);
VOK_NDO_POS(ndo_poll_controller, 28);
VOK_NDO_POS(ndo_change_carrier, 74);
#undef VOK_NDO_POS

// Feature bits (64 bits wide).
using netdev_features_t = uint64_t;

struct net_device {
  char name[IFNAMSIZ];
  // The leading :: picks the global type, because the member declared here has the same name.
  const ::netdev_ops *netdev_ops;
  const ::ethtool_ops *ethtool_ops;
  const ::rtnl_link_ops *rtnl_link_ops;
  unsigned long base_addr;
  int irq;
  unsigned long state;
  unsigned int flags;
  unsigned int priv_flags;
  netdev_features_t features;
  netdev_features_t hw_features;
  netdev_features_t hw_enc_features;
  bool lltx;                  // transmit without the queue's lock
  uint8_t needs_free_netdev;  // the body frees it at unregistration
  uint8_t request_ops_lock;   // operations run under the instance lock
  uint8_t addr_assign_type;
  uint8_t pcpu_stat_type;
  uint8_t name_assign_type;
  uint8_t carrier_on;
  uint8_t addr_len;
  unsigned int mtu;
  unsigned int min_mtu;
  unsigned int max_mtu;
  uint16_t type;
  uint16_t hard_header_len;
  unsigned char dev_addr[ETH_ALEN];
  unsigned char broadcast[ETH_ALEN];
  netdev_hw_addr_list mc;
  int watchdog_timeo;
  netdev_stats stats;
  // An array of num_tx_queues entries; the single-queue helpers below use entry 0 without a check,
  // so it must exist.
  netdev_queue *_tx;
  unsigned int num_tx_queues;
  unsigned int num_rx_queues;
  pcpu_lstats *lstats;  // per-processor, see this_cpu_ptr
  lock_class_key *qdisc_tx_busylock;
  void *body;  // the body's own bookkeeping
};

// The private area follows the record, 32-byte aligned.
inline constexpr size_t NETDEV_ALIGN = 32;
// Rounds the record's size up to a multiple of 32: a size of 500 would give offset 512. The offset
// follows sizeof(net_device), so the body and its modules must agree on the layout. The constness
// of dev is dropped, and the private area is writable even through a const device.
inline void *netdev_priv(const net_device *dev) {
  return reinterpret_cast<char *>(const_cast<net_device *>(dev)) +
         ((sizeof(net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1));
}

inline bool netif_running(const net_device *dev) {
  // A relaxed load gives a snapshot only: it orders no other memory access, and the state may
  // change right after.
  return __atomic_load_n(&dev->state, __ATOMIC_RELAXED) & (1ul << __LINK_STATE_START);
}

inline netdev_queue *netdev_get_tx_queue(const net_device *dev, unsigned int index) {
  // The index is not checked; it must be below num_tx_queues.
  return &dev->_tx[index];
}

inline void netif_tx_start_queue(netdev_queue *q) {
  // Clears the stop bit and keeps the others. Unlike netif_tx_wake_queue this makes no call into
  // the body.
  __atomic_fetch_and(&q->state, ~(1ul << __QUEUE_STATE_DRV_XOFF), __ATOMIC_SEQ_CST);
}
inline void netif_tx_stop_queue(netdev_queue *q) {
  // An atomic read-modify-write, so a bit changed at the same time by another processor is not
  // lost. It is also a full barrier on x86: a driver can stop the queue, then look again for free
  // space, without the two steps changing places.
  __atomic_fetch_or(&q->state, 1ul << __QUEUE_STATE_DRV_XOFF, __ATOMIC_SEQ_CST);
}
inline bool netif_tx_queue_stopped(const netdev_queue *q) {
  return __atomic_load_n(&q->state, __ATOMIC_RELAXED) & (1ul << __QUEUE_STATE_DRV_XOFF);
}

extern "C" {
// The setup callback has the signature of ether_setup, which can be passed as it is for an
// Ethernet device.
net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
                             void (*setup)(net_device *), unsigned int txqs, unsigned int rxqs);
// Not for a device with needs_free_netdev set once it is unregistered: the body frees that one
// itself, and a second call would free it twice.
void free_netdev(net_device *dev);
int register_netdev(net_device *dev);
void unregister_netdev(net_device *dev);
void ether_setup(net_device *dev);
// This and eth_validate_addr have the signatures of ndo_set_mac_address and ndo_validate_addr, so
// they can stand in the operations record directly.
int eth_mac_addr(net_device *dev, void *addr);
int eth_validate_addr(net_device *dev);
// Moves data past the 14-byte link header and returns the value for skb->protocol, so it belongs
// before netif_rx, and skb->len is smaller afterwards.
uint16_t eth_type_trans(sk_buff *skb, net_device *dev);
void dev_addr_mod(net_device *dev, unsigned int offset, const void *addr, size_t len);
// Takes over the buffer whatever it returns; read skb->len for statistics before the call.
int netif_rx(sk_buff *skb);
void netif_tx_wake_queue(netdev_queue *q);
unsigned long dev_trans_start(net_device *dev);
void netif_carrier_on(net_device *dev);
void netif_carrier_off(net_device *dev);
void dev_lstats_read(net_device *dev, uint64_t *packets, uint64_t *bytes);

void netdev_err(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_warn(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_notice(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
struct _ddebug;
void __dynamic_netdev_dbg(_ddebug *descriptor, const net_device *dev, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
}

// Restarts the time against which the transmit watchdog measures watchdog_timeo, for queue 0 only.
inline void netif_trans_update(net_device *dev) { dev->_tx[0].trans_start = jiffies; }
inline void netif_start_queue(net_device *dev) { netif_tx_start_queue(&dev->_tx[0]); }
inline void netif_stop_queue(net_device *dev) { netif_tx_stop_queue(&dev->_tx[0]); }
inline bool netif_queue_stopped(const net_device *dev) { return netif_tx_queue_stopped(&dev->_tx[0]); }
inline void netif_wake_queue(net_device *dev) { netif_tx_wake_queue(&dev->_tx[0]); }

// Message bits of a driver's msg_enable word.
inline uint32_t netif_msg_init(int debug_value, uint32_t default_bits) {
  // Values outside 0 to 31 choose the driver's defaults, which also keeps the shift below within
  // the 32-bit width.
  if (debug_value < 0 || debug_value >= 32) return default_bits;
  if (debug_value == 0) return 0;
  // Sets the lowest debug_value bits: 8 gives 0x100 - 1 = 0xFF, which includes NETIF_MSG_TX_ERR
  // (0x80) but not NETIF_MSG_TX_QUEUED (0x100).
  return (1u << debug_value) - 1;
}
inline constexpr uint32_t NETIF_MSG_DRV = 0x0001;
inline constexpr uint32_t NETIF_MSG_PROBE = 0x0002;
inline constexpr uint32_t NETIF_MSG_RX_ERR = 0x0040;
inline constexpr uint32_t NETIF_MSG_TX_ERR = 0x0080;
inline constexpr uint32_t NETIF_MSG_TX_QUEUED = 0x0100;
inline constexpr uint32_t NETIF_MSG_INTR = 0x0200;
inline constexpr uint32_t NETIF_MSG_RX_STATUS = 0x0800;
