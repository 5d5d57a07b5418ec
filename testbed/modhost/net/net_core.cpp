// Network devices: allocation, registration, Ethernet set-up and the
// services that drivers call on their devices.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "host_internal.h"
#include "modhost.h"
#include "net/etherdevice.h"
#include "net/ethtool.h"
#include <cerrno>
#include "net_internal.h"

namespace {

// Never destroyed: the devices of modules still loaded at exit stay
// registered, and the leak check after the static destructors must find them.
std::vector<net_device *> &registered = *new std::vector<net_device *>;
// Negative means no failure is armed; take_failure counts these down.
int fail_alloc_countdown = -1;
int fail_register_countdown = -1;
int fail_register_error = 0;

constexpr uint16_t ARPHRD_ETHER = 1;

// Rounds the record size up so that the private area behind it starts aligned: with an alignment
// of 32, a size of 100 becomes (100 + 31) & ~31 = 128. The mask works only for powers of two.
size_t priv_offset() { return (sizeof(net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1); }

// Fires once: from 2, two calls pass while the count falls to 0, the third fails and leaves -1,
// which disarms it.
bool take_failure(int &countdown) {
  if (countdown < 0) return false;
  return countdown-- == 0;
}

// Fills in the first free number of a "name%d" pattern.
bool assign_name(net_device *dev) {
  const char *mark = std::strstr(dev->name, "%d");
  // A name without the pattern is kept as it is and only has to be free.
  if (!mark) return net_device_by_name(dev->name) == nullptr;
  std::string prefix(static_cast<const char *>(dev->name), mark), suffix(mark + 2);
  for (int n = 0; n < 1000; ++n) {
    std::string name = prefix + std::to_string(n) + suffix;
    // Leaves room for the terminating null. Without this check snprintf would cut the name, and
    // the shortened one might already be taken.
    if (name.size() >= size_t(IFNAMSIZ)) return false;
    if (!net_device_by_name(name)) {
      std::snprintf(dev->name, IFNAMSIZ, "%s", name.c_str());
      return true;
    }
  }
  return false;
}

void clear_multicast_list(net_device *dev) {
  while (netdev_hw_addr *ha = dev->mc.list) {
    dev->mc.list = ha->next;
    delete ha;
  }
  dev->mc.count = 0;
}

void device_log(int level, const net_device *dev, const char *fmt, va_list args) {
  std::string prefix = std::string(dev && dev->name[0] ? dev->name : "(unnamed net_device)") + ": ";
  host_vlog(level, prefix.c_str(), fmt, args);
}

}  // namespace

// Recursive because holders call functions that lock again, as unregister_netdev does with
// net_dev_close. The local static is built on first use, whatever the order of static
// initialisation.
std::recursive_mutex &rtnl_lock() {
  static std::recursive_mutex lock;
  return lock;
}

extern "C" {

net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
                             void (*setup)(net_device *), unsigned int txqs, unsigned int rxqs) {
  // take_failure comes last, so a call with bad arguments does not use up an armed failure.
  if (sizeof_priv < 0 || txqs < 1 || rxqs < 1 || take_failure(fail_alloc_countdown)) return nullptr;
  // Record and private area share one zeroed block, so members not set below start at zero and one
  // free releases both.
  auto *dev = static_cast<net_device *>(modhost_kmalloc(priv_offset() + size_t(sizeof_priv), host_gfp_zero));
  if (!dev) return nullptr;
  dev->_tx = static_cast<netdev_queue *>(modhost_kmalloc(sizeof(netdev_queue) * txqs, host_gfp_zero));
  if (!dev->_tx) {
    modhost_kfree(dev);
    return nullptr;
  }
  dev->num_tx_queues = txqs;
  dev->num_rx_queues = rxqs;
  dev->body = new device_book;
  dev->name_assign_type = name_assign_type;
  std::snprintf(dev->name, IFNAMSIZ, "%s", name);
  // Runs last, so the setup routine finds the name, queues and book in place and can override what
  // was set before it.
  setup(dev);
  return dev;
}

// Accepts null. It does not take the device off the registry, so a registered device must go
// through unregister_netdev first.
void free_netdev(net_device *dev) {
  if (!dev) return;
  clear_multicast_list(dev);
  delete book_of(dev);
  modhost_kfree(dev->_tx);
  modhost_kfree(dev);
}

int register_netdev(net_device *dev) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  // An injected failure returns before the name or any other part of the device changes.
  if (take_failure(fail_register_countdown)) return fail_register_error;
  // -EEXIST also covers a numbered name that grows too long or has no free number below 1000.
  if (!assign_name(dev)) return -EEXIST;
  // The driver's hook sees the final name, but lookups do not find the device yet.
  if (dev->netdev_ops && dev->netdev_ops->ndo_init) {
    int err = dev->netdev_ops->ndo_init(dev);
    if (err) return err;
  }
  if (dev->pcpu_stat_type == NETDEV_PCPU_STAT_LSTATS) {
    uintptr_t stats = modhost_percpu_alloc(sizeof(pcpu_lstats), alignof(pcpu_lstats));
    if (!stats) return -ENOMEM;
    dev->lstats = reinterpret_cast<pcpu_lstats *>(stats);
  }
  book_of(dev)->registered = true;
  registered.push_back(dev);
  return 0;
}

void unregister_netdev(net_device *dev) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  // Closing comes first, so the driver's stop routine runs while the device is still listed and
  // its statistics still exist.
  if (netif_running(dev)) net_dev_close(dev);
  for (auto it = registered.begin(); it != registered.end(); ++it)
    if (*it == dev) {
      registered.erase(it);
      break;
    }
  book_of(dev)->registered = false;
  // Registration took the statistics; the next registration takes them anew.
  modhost_percpu_free(reinterpret_cast<uintptr_t>(dev->lstats));
  dev->lstats = nullptr;
  // Must stay the last step, since it frees the device. With the flag set the caller may not touch
  // dev afterwards; otherwise the caller still owns it and has to free it.
  if (dev->needs_free_netdev) free_netdev(dev);
}

void ether_setup(net_device *dev) {
  dev->type = ARPHRD_ETHER;
  dev->hard_header_len = ETH_HLEN;
  dev->mtu = ETH_DATA_LEN;
  dev->min_mtu = 68;
  dev->max_mtu = ETH_DATA_LEN;
  dev->addr_len = ETH_ALEN;
  // Overwrites the flags, so a driver must add its own after calling ether_setup.
  dev->flags = IFF_BROADCAST | IFF_MULTICAST;
  std::memset(dev->broadcast, 0xFF, ETH_ALEN);
}

void dev_addr_mod(net_device *dev, unsigned int offset, const void *addr, size_t len) {
  // Testing offset first keeps the subtraction from wrapping. With 6-byte addresses, offset 4
  // allows at most 2 bytes.
  if (offset > size_t(ETH_ALEN) || len > size_t(ETH_ALEN) - offset) std::abort();
  std::memcpy(dev->dev_addr + offset, addr, len);
}

// addr is a socket address: a 16-bit family, then the hardware address.
int eth_mac_addr(net_device *dev, void *addr) {
  const uint8_t *hw = static_cast<const uint8_t *>(addr) + 2;
  // A running device takes a new address only if its driver declared live changes possible; the
  // stored address stays untouched on either error.
  if (netif_running(dev) && !(dev->priv_flags & IFF_LIVE_ADDR_CHANGE)) return -EBUSY;
  if (!is_valid_ether_addr(hw)) return -EADDRNOTAVAIL;
  dev_addr_mod(dev, 0, hw, ETH_ALEN);
  return 0;
}

int eth_validate_addr(net_device *dev) { return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL; }

void netif_tx_wake_queue(netdev_queue *q) { netif_tx_start_queue(q); }

unsigned long dev_trans_start(net_device *dev) { return dev->_tx[0].trans_start; }

void netif_carrier_on(net_device *dev) { dev->carrier_on = 1; }
void netif_carrier_off(net_device *dev) { dev->carrier_on = 0; }

// Adds up the per-processor counters into totals that start from zero.
void dev_lstats_read(net_device *dev, uint64_t *packets, uint64_t *bytes) {
  *packets = 0;
  *bytes = 0;
  for (unsigned cpu = 0; cpu < modhost_cpu_count; ++cpu) {
    auto *s =
        static_cast<const pcpu_lstats *>(modhost_percpu_ptr(reinterpret_cast<uintptr_t>(dev->lstats), cpu));
    uint64_t p, b;
    unsigned start;
    // Repeats when a writer was active between begin and retry, so packets and bytes belong to the
    // same moment. The totals grow only after a stable pass, so a repeat counts nothing twice.
    do {
      start = u64_stats_fetch_begin(&s->syncp);
      p = u64_stats_read(&s->packets);
      b = u64_stats_read(&s->bytes);
    } while (u64_stats_fetch_retry(&s->syncp, start));
    *packets += p;
    *bytes += b;
  }
}

int ethtool_op_get_ts_info(net_device *, kernel_ethtool_ts_info *info) {
  constexpr unsigned SOF_TIMESTAMPING_TX_SOFTWARE = 1u << 1, SOF_TIMESTAMPING_RX_SOFTWARE = 1u << 3,
                     SOF_TIMESTAMPING_SOFTWARE = 1u << 4;
  info->so_timestamping =
      SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
  // -1 says that the device has no PTP hardware clock.
  info->phc_index = -1;
  return 0;
}

void netdev_err(const net_device *dev, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Kernel log levels: 3 is error; the functions below pass 4 for warning, 5 for notice and 7 for
  // debug.
  device_log(3, dev, fmt, args);
  va_end(args);
}

void netdev_warn(const net_device *dev, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  device_log(4, dev, fmt, args);
  va_end(args);
}

void netdev_notice(const net_device *dev, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  device_log(5, dev, fmt, args);
  va_end(args);
}

// The descriptor is ignored, so debug messages are passed on whatever its state.
void __dynamic_netdev_dbg(_ddebug *, const net_device *dev, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  device_log(7, dev, fmt, args);
  va_end(args);
}

}  // extern "C"

// Returns a snapshot: the list stays valid after the lock is dropped, but the devices it points to
// may be freed by a later unregister.
std::vector<net_device *> net_devices() {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  return registered;
}

net_device *net_device_by_name(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  for (net_device *dev : registered)
    if (name == dev->name) return dev;
  return nullptr;
}

int net_dev_open(net_device *dev) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  // Opening a running device succeeds without calling the driver a second time.
  if (netif_running(dev)) return 0;
  const netdev_ops *ops = dev->netdev_ops;
  if (ops->ndo_validate_addr) {
    int err = ops->ndo_validate_addr(dev);
    if (err) return err;
  }
  // Set before ndo_open, so the driver already sees the device as running inside its open routine;
  // a failed open takes the bit back. The atomic operation leaves the other state bits intact.
  __atomic_fetch_or(&dev->state, 1ul << __LINK_STATE_START, __ATOMIC_SEQ_CST);
  if (ops->ndo_open) {
    int err = ops->ndo_open(dev);
    if (err) {
      __atomic_fetch_and(&dev->state, ~(1ul << __LINK_STATE_START), __ATOMIC_SEQ_CST);
      return err;
    }
  }
  dev->flags |= IFF_UP;
  return 0;
}

int net_dev_close(net_device *dev) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  if (!netif_running(dev)) return 0;
  // Cleared before ndo_stop, so code that tests for a running device already sees it stopped. The
  // hook's result is not used: closing always reports 0.
  __atomic_fetch_and(&dev->state, ~(1ul << __LINK_STATE_START), __ATOMIC_SEQ_CST);
  if (dev->netdev_ops->ndo_stop) dev->netdev_ops->ndo_stop(dev);
  dev->flags &= ~IFF_UP;
  return 0;
}

// Bounds of 0 leave that side open.
int net_set_mtu(net_device *dev, int mtu) {
  // Must precede the casts below, which would turn -1 into a huge unsigned value.
  if (mtu < 0) return -EINVAL;
  if (dev->min_mtu && unsigned(mtu) < dev->min_mtu) return -EINVAL;
  if (dev->max_mtu && unsigned(mtu) > dev->max_mtu) return -EINVAL;
  dev->mtu = unsigned(mtu);
  return 0;
}

int net_set_mac_address(net_device *dev, const uint8_t *addr) {
  if (!dev->netdev_ops->ndo_set_mac_address) return -EOPNOTSUPP;
  // Builds the layout eth_mac_addr reads: two family bytes, left zero, then the hardware address.
  uint8_t sockaddr[16] = {};
  std::memcpy(sockaddr + 2, addr, ETH_ALEN);
  return dev->netdev_ops->ndo_set_mac_address(dev, sockaddr);
}

void net_set_rx_mode(net_device *dev, const std::vector<std::vector<uint8_t>> &mc, unsigned flags) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  clear_multicast_list(dev);
  // Points at the link to fill next, so entries are appended without a walk and keep the caller's
  // order.
  netdev_hw_addr **tail = &dev->mc.list;
  for (const auto &addr : mc) {
    auto *ha = new netdev_hw_addr{};
    std::memcpy(ha->addr, addr.data(), ETH_ALEN);
    *tail = ha;
    tail = &ha->next;
    dev->mc.count++;
  }
  // Takes only these two bits from the caller; others, such as IFF_UP, keep their value.
  dev->flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI)) | (flags & (IFF_PROMISC | IFF_ALLMULTI));
  // The plain hook wins when a driver has both. The asynchronous one is called directly here, so
  // either has run by the time this returns.
  const netdev_ops *ops = dev->netdev_ops;
  if (ops->ndo_set_rx_mode)
    ops->ndo_set_rx_mode(dev);
  else if (ops->ndo_set_rx_mode_async)
    ops->ndo_set_rx_mode_async(dev, nullptr, &dev->mc);
}

void net_fail_alloc_netdev(int nth) { fail_alloc_countdown = nth; }

void net_fail_register_netdev(int nth, int error) {
  fail_register_countdown = nth;
  fail_register_error = error;
}

std::vector<received_frame> net_take_received(net_device *dev) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  std::vector<received_frame> out;
  // Swapping empties the device's list, so the next call returns only frames received since.
  // netif_rx appends under the same lock.
  out.swap(book_of(dev)->received);
  return out;
}

// Disarms both injections and leaves the registered devices alone. The stored error can stay, as
// it is read only when a countdown fires.
void net_core_reset() {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  fail_alloc_countdown = fail_register_countdown = -1;
}

void net_host_reset() { net_core_reset(); }
