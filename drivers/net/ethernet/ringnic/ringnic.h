// The NS8390 library's interface for board drivers: the record at the start
// of every device's private area and the library's exports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "irq/interrupt.h"
#include "net/netdevice.h"
#include "kernel/spinlock.h"

// The 4 bytes the chip writes in front of every received frame.
struct ei_ring_header {
  uint8_t status;
  uint8_t next;
  uint16_t count;  // little-endian, including these 4 bytes
};
static_assert(sizeof(ei_ring_header) == 4);

struct ei_state {
  const char *board_name;
  void (*reset_board)(net_device *dev);
  void (*read_ring_header)(net_device *dev, ei_ring_header *hdr, int page);
  void (*copy_to_chip)(net_device *dev, int count, const unsigned char *data, int page);
  void (*copy_from_chip)(net_device *dev, int count, sk_buff *skb, int ring_offset);
  unsigned long board_words[3];
  uint8_t mc_filter[8];
  uint8_t ei_flags;
  uint8_t tx_first_page;
  uint8_t ring_first_page;
  uint8_t ring_end_page;
  uint8_t expected_page;
  uint8_t xcvr_select;
  uint8_t queued_count;
  int16_t tx1, tx2;
  int16_t lasttx;
  uint8_t board_bytes[3];
  void *board_pointer;
  spinlock_t ei_reg_lock;
  void *board_word;
  uint32_t msg_enable;
};
// Board drivers built apart from the library rely on these places.
static_assert(offsetof(ei_state, mc_filter) == 32);
static_assert(offsetof(ei_state, ei_flags) == 40);
static_assert(offsetof(ei_state, queued_count) == 46);
static_assert(offsetof(ei_state, tx1) == 48);
static_assert(offsetof(ei_state, lasttx) == 52);
static_assert(offsetof(ei_state, board_pointer) == 60);
static_assert(offsetof(ei_state, ei_reg_lock) == 64);
static_assert(offsetof(ei_state, msg_enable) == 72);

// Bits of ei_flags.
inline constexpr uint8_t EI_WIDE_BUS = 0x02;
inline constexpr uint8_t EI_BIG_ENDIAN_BUS = 0x04;
inline constexpr uint8_t EI_TXING = 0x08;
inline constexpr uint8_t EI_IRQ_MASKED = 0x10;

// Transmit buffers are this many 256-byte pages each.
inline constexpr int EI_TX_PAGES = 6;

inline ei_state *ei_priv(const net_device *dev) { return static_cast<ei_state *>(netdev_priv(dev)); }

extern "C" {
int ei_open(net_device *dev);
int ei_close(net_device *dev);
int ei_start_xmit(sk_buff *skb, net_device *dev);
netdev_stats *ei_get_stats(net_device *dev);
void ei_set_multicast_list(net_device *dev);
void ei_tx_timeout(net_device *dev, unsigned int txqueue);
irqreturn_t ei_interrupt(int irq, void *dev_id);
void ei_poll(net_device *dev);
extern const netdev_ops ei_netdev_ops;
net_device *__alloc_ei_netdev(int size);
void NSringnic_init(net_device *dev, int start_chip);
}
