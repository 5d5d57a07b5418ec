// The body's network side as tests drive it: devices, frames, link kinds,
// interrupt lines and the PHY core, with failure injection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/netdevice.h"
#include "phy/phy.h"

// Devices.
std::vector<net_device *> net_devices();  // registered, in registration order
net_device *net_device_by_name(const std::string &name);
int net_dev_open(net_device *dev);
int net_dev_close(net_device *dev);
int net_set_mtu(net_device *dev, int mtu);
int net_set_mac_address(net_device *dev, const uint8_t *addr);
// Replaces the multicast list and flags, then sets the receive mode.
void net_set_rx_mode(net_device *dev, const std::vector<std::vector<uint8_t>> &mc, unsigned flags);
// The n-th allocation or registration from now (0: the next) fails; −1: none.
void net_fail_alloc_netdev(int nth);
void net_fail_register_netdev(int nth, int error);

// Frames. A transmit frame is owned by the module once taken; a frame the
// module refused (busy) comes back to the caller, who frees it.
sk_buff *net_make_frame(const std::vector<uint8_t> &bytes);
bool net_frame_live(const sk_buff *skb);  // not yet freed
void net_free_frame(sk_buff *skb);
// Extra references: the same frame can then be sent that many more times.
void net_hold_frame(sk_buff *skb, int references);
int net_xmit(net_device *dev, sk_buff *skb);  // through the device's transmit operation
struct received_frame {
  std::vector<uint8_t> bytes;  // from the link header on
  uint16_t protocol;
};
std::vector<received_frame> net_take_received(net_device *dev);
size_t net_live_frames();  // frames not yet freed
// Software transmit time-stamp calls made on the calling thread so far.
struct tx_stamp_counts {
  unsigned clones, stamps;
};
tx_stamp_counts net_tx_stamps();

// Link kinds.
bool net_link_kind_registered(const std::string &kind);
// Creates a link of a kind, optionally with an address attribute of the
// given bytes; returns the new device's name through name.
int net_link_create(const std::string &kind, const std::vector<uint8_t> *address, std::string *name);
int net_link_delete(const std::string &name);

// Interrupt lines. Handlers run on their own processor (the last one), as
// an interrupt routed to another processor would.
void irq_raise(unsigned irq);
void irq_wait_idle(unsigned irq);  // nothing pending or running
struct irq_line_counts {
  unsigned handled, unhandled, latched_while_disabled;
};
irq_line_counts irq_counts(unsigned irq);
bool irq_requested(unsigned irq);

// PHY core: a Clause-45 register file per PHY on one MDIO bus.
phy_device *phy_add(int addr, uint32_t phy_id);  // binds a matching driver
void phy_remove(phy_device *phydev);
uint16_t phy_c45_peek(phy_device *phydev, int devad, uint16_t reg);
void phy_c45_poke(phy_device *phydev, int devad, uint16_t reg, uint16_t value);
unsigned phy_c45_writes(phy_device *phydev);

// Resets every list, counter and injection (between tests).
void net_host_reset();
