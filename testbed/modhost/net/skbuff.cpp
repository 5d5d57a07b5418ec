// Socket buffers: one block holds the record, the data area and the shared
// information; a reference count says when it goes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "net/etherdevice.h"
#include "net_internal.h"

namespace {

constexpr unsigned NET_SKB_PAD = 32;
constexpr uint8_t PACKET_HOST = 0, PACKET_BROADCAST = 1, PACKET_MULTICAST = 2, PACKET_OTHERHOST = 3;

// Frames alive, so tests can tell whether a module freed one.
std::mutex live_lock;
std::unordered_set<const sk_buff *> live;

thread_local tx_stamp_counts tx_stamps;

struct skb_block {
  sk_buff skb;
  std::atomic<int> users;
};

skb_block *block_of(sk_buff *skb) { return reinterpret_cast<skb_block *>(skb); }

sk_buff *alloc_skb(unsigned length) {
  size_t data_size = NET_SKB_PAD + length;
  size_t total = sizeof(skb_block) + data_size + sizeof(skb_shared_info);
  auto *block = static_cast<skb_block *>(modhost_kmalloc(total, host_gfp_zero));
  if (!block) return nullptr;
  new (&block->users) std::atomic<int>(1);
  sk_buff *skb = &block->skb;
  skb->head = reinterpret_cast<unsigned char *>(block + 1);
  skb->data = skb->head + NET_SKB_PAD;
  skb->tail = NET_SKB_PAD;
  skb->end = unsigned(data_size);
  std::lock_guard<std::mutex> hold(live_lock);
  live.insert(skb);
  return skb;
}

void put_reference(sk_buff *skb) {
  if (!skb) return;
  if (block_of(skb)->users.fetch_sub(1, std::memory_order_acq_rel) == 1) skb_release(skb);
}

}  // namespace

void skb_release(sk_buff *skb) {
  {
    std::lock_guard<std::mutex> hold(live_lock);
    if (!live.erase(skb)) std::abort();  // freed twice or never allocated
  }
  modhost_kfree(block_of(skb));
}

extern "C" {

sk_buff *__netdev_alloc_skb(net_device *dev, unsigned int length, gfp_t) {
  sk_buff *skb = alloc_skb(length);
  if (skb) skb->dev = dev;
  return skb;
}

void *skb_put(sk_buff *skb, unsigned int len) {
  unsigned char *start = skb_tail_pointer(skb);
  if (skb->tail + len > skb->end) std::abort();  // past the data area
  skb->tail += len;
  skb->len += len;
  return start;
}

void consume_skb(sk_buff *skb) { put_reference(skb); }

void dev_kfree_skb_any_reason(sk_buff *skb, unsigned int) { put_reference(skb); }

// No clock-synchronised PHY here: nothing to clone for. Counted per
// thread, so transmit paths on several processors share no written line.
void skb_clone_tx_timestamp(sk_buff *) { tx_stamps.clones++; }

// Only a stamp on a frame not yet freed counts.
void skb_tstamp_tx(sk_buff *skb, void *) {
  if (net_frame_live(skb)) tx_stamps.stamps++;
}

bool skb_defer_rx_timestamp(sk_buff *) { return false; }

uint16_t eth_type_trans(sk_buff *skb, net_device *dev) {
  skb->dev = dev;
  skb->mac_header = uint16_t(skb->data - skb->head);
  const uint8_t *dest = skb->data;
  if (is_multicast_ether_addr(dest))
    skb->pkt_type = std::memcmp(dest, dev->broadcast, ETH_ALEN) ? PACKET_MULTICAST : PACKET_BROADCAST;
  else
    skb->pkt_type = std::memcmp(dest, dev->dev_addr, ETH_ALEN) ? PACKET_OTHERHOST : PACKET_HOST;
  uint16_t protocol;
  std::memcpy(&protocol, skb->data + 12, 2);
  skb->data += ETH_HLEN;
  skb->len -= ETH_HLEN;
  return protocol;
}

int netif_rx(sk_buff *skb) {
  net_device *dev = skb->dev;
  const unsigned char *mac = skb->head + skb->mac_header;
  received_frame frame{std::vector<uint8_t>(mac, static_cast<const unsigned char *>(skb->data + skb->len)),
                       skb->protocol};
  {
    std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
    book_of(dev)->received.push_back(std::move(frame));
  }
  put_reference(skb);
  return 0;
}

}  // extern "C"

sk_buff *net_make_frame(const std::vector<uint8_t> &bytes) {
  sk_buff *skb = alloc_skb(unsigned(bytes.size()));
  if (!skb) return nullptr;
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t *>(skb_put(skb, unsigned(bytes.size()))));
  return skb;
}

// Extra references let a caller send the same frame many times.
void net_hold_frame(sk_buff *skb, int references) {
  block_of(skb)->users.fetch_add(references, std::memory_order_relaxed);
}

bool net_frame_live(const sk_buff *skb) {
  std::lock_guard<std::mutex> hold(live_lock);
  return live.count(skb) != 0;
}

void net_free_frame(sk_buff *skb) { put_reference(skb); }

tx_stamp_counts net_tx_stamps() { return tx_stamps; }

size_t net_live_frames() {
  std::lock_guard<std::mutex> hold(live_lock);
  return live.size();
}

int net_xmit(net_device *dev, sk_buff *skb) {
  skb->dev = dev;
  if (dev->lltx) return dev->netdev_ops->ndo_start_xmit(skb, dev);
  std::lock_guard<std::mutex> hold(book_of(dev)->tx_lock);
  return dev->netdev_ops->ndo_start_xmit(skb, dev);
}
