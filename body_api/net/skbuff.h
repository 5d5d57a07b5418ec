// Socket buffers as modules see them: one linear data area, no fragments.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/slab.h"

struct net_device;

// Bits of skb_shared_info::tx_flags that ask for a software time stamp.
inline constexpr uint8_t SKBTX_SW_TSTAMP = 0x02;
inline constexpr uint8_t SKBTX_SCHED_TSTAMP = 0x80;

struct skb_shared_info {
  uint8_t flags;
  uint8_t meta_len;
  uint8_t nr_frags;
  uint8_t tx_flags;
};

struct sk_buff {
  sk_buff *next;  // owner's queue link
  net_device *dev;
  unsigned int len;     // bytes from data to tail
  uint16_t protocol;    // network order
  uint16_t mac_header;  // offset of the link header from head
  uint8_t pkt_type;
  uint8_t reserved[3];
  unsigned char *head;  // start of the area
  unsigned char *data;
  unsigned int tail;  // offsets from head
  unsigned int end;   // where skb_shared_info begins
};

inline skb_shared_info *skb_shinfo(const sk_buff *skb) {
  return reinterpret_cast<skb_shared_info *>(skb->head + skb->end);
}

inline unsigned char *skb_tail_pointer(const sk_buff *skb) { return skb->head + skb->tail; }

inline void skb_reserve(sk_buff *skb, unsigned int len) {
  skb->data += len;
  skb->tail += len;
}

// Reasons given when a frame is freed.
inline constexpr unsigned int SKB_CONSUMED = 1;
inline constexpr unsigned int SKB_DROP_REASON_NOT_SPECIFIED = 2;

extern "C" {
sk_buff *__netdev_alloc_skb(net_device *dev, unsigned int length, gfp_t gfp_mask);
// Appends len bytes at the tail and returns where they start.
void *skb_put(sk_buff *skb, unsigned int len);
void consume_skb(sk_buff *skb);
void dev_kfree_skb_any_reason(sk_buff *skb, unsigned int reason);
void skb_clone_tx_timestamp(sk_buff *skb);
void skb_tstamp_tx(sk_buff *orig_skb, void *hwtstamps);
bool skb_defer_rx_timestamp(sk_buff *skb);
}

// Software transmit time stamp, as every transmit path takes it.
inline void skb_tx_timestamp(sk_buff *skb) {
  skb_clone_tx_timestamp(skb);
  if (skb_shinfo(skb)->tx_flags & (SKBTX_SW_TSTAMP | SKBTX_SCHED_TSTAMP)) skb_tstamp_tx(skb, nullptr);
}
