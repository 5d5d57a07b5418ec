// Ethernet address helpers, all inline in the module.
#pragma once

#include "net/netdevice.h"

// Classifies six-byte Ethernet addresses and makes random ones, which can be installed in a device
// through dev_addr_mod.
extern "C" void get_random_bytes(void *buf, size_t len);

inline bool is_multicast_ether_addr(const uint8_t *addr) { return addr[0] & 0x01; }

inline bool is_zero_ether_addr(const uint8_t *addr) {
  return (addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]) == 0;
}

inline bool is_valid_ether_addr(const uint8_t *addr) {
  return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}

// A random unicast, locally administered address.
inline void eth_random_addr(uint8_t *addr) {
  get_random_bytes(addr, ETH_ALEN);
  // Clearing bit 0 makes it unicast: 0x55 becomes 0x54, then 0x56 below. The bit set there also
  // rules out the all-zero address.
  addr[0] &= 0xFE;
  addr[0] |= 0x02;
}

inline void eth_hw_addr_random(net_device *dev) {
  uint8_t addr[ETH_ALEN];
  eth_random_addr(addr);
  dev_addr_mod(dev, 0, addr, ETH_ALEN);
  dev->addr_assign_type = NET_ADDR_RANDOM;
}
