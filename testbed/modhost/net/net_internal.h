// What the network side's files share inside the host.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "net_host.h"

extern "C" void *modhost_kmalloc(size_t size, unsigned flags);
extern "C" void modhost_kfree(const void *ptr);
inline constexpr unsigned host_gfp_zero = 0x100;

// The body's own record of a device, behind net_device::body.
struct device_book {
  std::mutex tx_lock;  // the transmit queue's lock, for devices without lltx
  std::vector<received_frame> received;
  bool registered = false;
};
inline device_book *book_of(const net_device *dev) { return static_cast<device_book *>(dev->body); }

// Device registry, guarded by the body's link lock.
std::recursive_mutex &rtnl_lock();
void net_core_reset();

// Frees a frame's memory (the last reference is gone).
void skb_release(sk_buff *skb);
