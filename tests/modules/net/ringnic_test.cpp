// ringnic driven through the test board module against the NS8390 model:
// chip set-up, filter, receive ring, transmit buffers, interrupt service,
// time-out and the interrupt masking of the transmit path.
#include <array>
#include <condition_variable>
#include <memory>
#include <thread>

#include "ethernet/ringnic/ringnic.h"
#include "modhost_test_support.h"
#include "net_host.h"
#include "ns8390.h"

namespace {

constexpr uint16_t io_base = 0x300;
constexpr unsigned line = 5;
// Pages are 256 bytes. Transmit buffers take 0x40 to 0x4B, two of six pages; the receive ring
// takes 0x4C to 0x7F, 52 pages or 13312 bytes. ring_end is the first page past it.
constexpr uint8_t tx_first = 0x40, ring_first = 0x4C, ring_end = 0x80;
const std::vector<uint8_t> station = {0x00, 0x00, 0xC0, 0x12, 0x34, 0x56};

using access = ns8390_model::bus_access;

// Builds a recognisable frame: destination, source bytes 0x16 to 0x1B, type 0x0800, then payload
// byte i set to i * 7, which differs for any two bytes less than 256 apart, so a shifted copy
// shows. length must be at least that of dest, as the copy is unchecked.
std::vector<uint8_t> frame_to(const std::vector<uint8_t> &dest, size_t length, uint8_t fill = 0x5A) {
  std::vector<uint8_t> f(length, fill);
  std::copy(dest.begin(), dest.end(), f.begin());
  for (size_t i = 6; i < 12 && i < length; ++i) f[i] = uint8_t(0x10 + i);
  if (length > 13) f[12] = 0x08, f[13] = 0x00;
  for (size_t i = 14; i < length; ++i) f[i] = uint8_t(i * 7);
  return f;
}

// Fixture: runs ringnic and boardnic against a model of the chip. Interrupts go through irq_raise,
// so tests call irq_wait_idle before they look at the results. dev and ei belong to the loaded
// modules and are replaced by each load.
class ringnic_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    net_host_reset();
    // Has to exist before load, because boardnic programs the chip while it loads.
    model = std::make_unique<ns8390_model>(io_base, ns8390_model::config{});
    model->on_interrupt([] { irq_raise(line); });
    load("");
  }
  void TearDown() override {
    modhost_test::TearDown();
    model.reset();
  }
  // ringnic goes first, as boardnic links against its exports. An ASSERT failing here ends this
  // helper, not the test that called it.
  void load(const std::string &params) {
    ASSERT_EQ(modhost_load(module_file("ringnic"), params), 0);
    ASSERT_EQ(modhost_load(module_file("boardnic")), 0);
    dev = net_device_by_name("eth0");
    ASSERT_NE(dev, nullptr);
    ei = ei_priv(dev);
  }
  // Reverse order of loading: ringnic can't be unloaded while boardnic uses it. dev and ei are
  // stale afterwards until load runs again.
  void unload() {
    ASSERT_EQ(modhost_unload("boardnic"), 0);
    ASSERT_EQ(modhost_unload("ringnic"), 0);
  }
  void open() {
    ASSERT_EQ(net_dev_open(dev), 0);
    irq_wait_idle(line);
  }
  template <typename F>
  F *sym(const char *name) {
    return reinterpret_cast<F *>(modhost_symbol(name));
  }
  int interrupt() { return sym<irqreturn_t(int, void *)>("ei_interrupt")(int(line), dev); }
  // Sends one frame and checks who owns it afterwards: on NETDEV_TX_BUSY the caller still does and
  // frees it, otherwise the driver has consumed it, even if it dropped it. The wait lets a
  // completion interrupt finish before state is read.
  int xmit(const std::vector<uint8_t> &bytes) {
    sk_buff *skb = net_make_frame(bytes);
    int result = net_xmit(dev, skb);
    if (result == NETDEV_TX_BUSY) {
      EXPECT_TRUE(net_frame_live(skb)) << "a refused frame stays the caller's";
      net_free_frame(skb);
    } else {
      EXPECT_FALSE(net_frame_live(skb));
    }
    irq_wait_idle(line);
    return result;
  }
  static std::vector<access> writes(const std::vector<access> &trace) {
    std::vector<access> out;
    for (const access &a : trace)
      if (a.write) out.push_back(a);
    return out;
  }
  // Counts writes of value to offset. Offset 0, the command register, counts on any page; other
  // offsets count on page 0 alone, where 0x07 is the interrupt status and not page 1's
  // current-page register.
  static unsigned count_writes(const std::vector<access> &trace, uint8_t offset, uint8_t value) {
    unsigned n = 0;
    for (const access &a : trace)
      n += a.write && a.offset == offset && a.value == value && (offset == 0 || a.page == 0);
    return n;
  }

  std::unique_ptr<ns8390_model> model;
  net_device *dev = nullptr;
  ei_state *ei = nullptr;
};

TEST_F(ringnic_test, BoardModuleLinksAgainstTheLibrary) {
  EXPECT_EQ(modhost_unload("ringnic"), -EBUSY) << "boardnic uses its exports";
  EXPECT_EQ(dev->netdev_ops, sym<const netdev_ops>("ei_netdev_ops"));
  EXPECT_EQ(std::vector<uint8_t>(dev->dev_addr, dev->dev_addr + 6), station);
  EXPECT_TRUE(irq_requested(line));
  EXPECT_FALSE(model->started()) << "the board leaves the chip programmed and stopped";
  unload();
  EXPECT_FALSE(irq_requested(line));
  EXPECT_NE(modhost_load(module_file("boardnic")), 0) << "nothing exports ringnic's symbols";
  EXPECT_TRUE(modhost_log_contains("Unknown symbol"));
}

// The chip is stopped (0x21) while ring bounds, station address and current page are set; 0x61
// selects page 1 for the latter two. Old events are acknowledged and the mask opened to 0x3F
// before 0x22 starts it. The receive filter follows on the running chip.
TEST_F(ringnic_test, OpenWritesTheRegistersInOrder) {
  // Drops what loading did to the chip, so the comparison starts at open.
  model->take_trace();
  open();
  // {page, offset, value}; the command register is on every page.
  const std::vector<std::array<int, 3>> expected = {
      {-1, 0x00, 0x21}, {0, 0x0E, 0x48},  {0, 0x0A, 0x00},  {0, 0x0B, 0x00},  {0, 0x0C, 0x20},
      {0, 0x0D, 0x02},  {0, 0x04, 0x40},  {0, 0x01, 0x4C},  {0, 0x03, 0x7F},  {0, 0x02, 0x80},
      {0, 0x07, 0xFF},  {0, 0x0F, 0x00},  {-1, 0x00, 0x61}, {1, 0x01, 0x00},  {1, 0x02, 0x00},
      {1, 0x03, 0xC0},  {1, 0x04, 0x12},  {1, 0x05, 0x34},  {1, 0x06, 0x56},  {1, 0x07, 0x4C},
      {-1, 0x00, 0x21}, {0, 0x07, 0xFF},  {0, 0x0F, 0x3F},  {-1, 0x00, 0x22}, {0, 0x0D, 0x00},
      {0, 0x0C, 0x04},  {0, 0x0C, 0x04},  {-1, 0x00, 0x60}, {1, 0x08, 0x00},  {1, 0x09, 0x00},
      {1, 0x0A, 0x00},  {1, 0x0B, 0x00},  {1, 0x0C, 0x00},  {1, 0x0D, 0x00},  {1, 0x0E, 0x00},
      {1, 0x0F, 0x00},  {-1, 0x00, 0x20}, {0, 0x0C, 0x04}};
  std::vector<access> trace = model->take_trace();
  std::vector<access> w = writes(trace);
  ASSERT_EQ(w.size(), expected.size());
  for (size_t i = 0; i < w.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i][0] >= 0) {
      EXPECT_EQ(w[i].page, expected[i][0]);
    }
    EXPECT_EQ(w[i].offset, expected[i][1]);
    EXPECT_EQ(w[i].value, expected[i][2]);
  }
  EXPECT_EQ(trace.size(), w.size()) << "no address read-back without message bit 1";
  EXPECT_TRUE(model->started());
  // In clock ticks of 4 ms, so 200 ms; TimeOutResetsTheBoard shows the same rate, 400 ms as t=100.
  EXPECT_EQ(dev->watchdog_timeo, 50);
  EXPECT_FALSE(netif_queue_stopped(dev));

  ASSERT_EQ(net_dev_close(dev), 0);
  EXPECT_FALSE(model->started());
  EXPECT_EQ(model->imr(), 0x00);
  EXPECT_TRUE(netif_queue_stopped(dev));
}

TEST_F(ringnic_test, AddressReadBackReportsAMismatch) {
  unload();
  // A level of n sets bits 0 to n-1, so 2 turns on bit 1, the read-back check.
  load("msg_enable=2");
  model->set_card_gone(true);
  open();
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(modhost_log_contains("eth0: Hw. address read/write mismap " + std::to_string(i)));
}

TEST_F(ringnic_test, MulticastFilterFollowsListAndFlags) {
  open();
  const std::vector<uint8_t> group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  const std::vector<uint8_t> other = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
  // The group hashes to bit 31: byte 3, bit 7, hence 0x80. In rcr, 0x04 accepts broadcast, 0x08
  // multicast and 0x10 everything, so promiscuous mode gives 0x1C. All-multicast and promiscuous
  // mode open the whole filter.
  const struct {
    std::vector<std::vector<uint8_t>> list;
    unsigned flags;
    std::array<uint8_t, 8> filter;
    uint8_t rcr;
  } cases[] = {
      {{}, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0x04},
      {{group}, 0, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, 0x0C},
      {{}, IFF_ALLMULTI, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0C},
      {{group}, IFF_PROMISC, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x1C},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    net_set_rx_mode(dev, c.list, c.flags);
    EXPECT_EQ(std::vector<uint8_t>(model->multicast_filter(), model->multicast_filter() + 8),
              std::vector<uint8_t>(c.filter.begin(), c.filter.end()));
    EXPECT_EQ(model->rcr(), c.rcr);
    EXPECT_EQ(std::vector<uint8_t>(ei->mc_filter, ei->mc_filter + 8),
              std::vector<uint8_t>(c.filter.begin(), c.filter.end()));
  }
  // The chip's own hash agrees: listed groups pass, others do not.
  net_set_rx_mode(dev, {group, {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}}, 0);
  EXPECT_TRUE(model->receive(frame_to(group, 64)));
  EXPECT_TRUE(model->receive(frame_to({0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 64)));
  EXPECT_FALSE(model->receive(frame_to(other, 64)));
  irq_wait_idle(line);
  EXPECT_EQ(net_take_received(dev).size(), 2u);
  EXPECT_EQ(dev->stats.multicast, 2u);
}

TEST_F(ringnic_test, ReceiveRingHeaders) {
  open();
  // count includes the 4-byte ring header, so 64 to 1522 means frames of 60 to 1518 bytes. The
  // expected next page is start + 1 + count / 256: 1522 at 0x4C gives 0x52. One page more is
  // accepted too. Three bad headers look right after wrapping: 0xFF40 comes back to 0x4C in eight
  // bits, 0x3400 is the whole ring and gives 0x4D, and 0x19 is 0x4D less the ring's 0x34 pages.
  const struct {
    const char *what;
    uint8_t status;
    int count;
    int next;  // header's next page
    // Where the chip writes next. After a header that makes no sense the driver picks up here,
    // skipping what lies between.
    uint8_t current;
    bool delivered;
    unsigned long rx_errors, rx_length_errors, rx_fifo_errors;
    // The page before the next one to be read, hence expected_page - 1.
    uint8_t boundary;
  } cases[] = {
      {"count 64", 0x01, 64, 0x4D, 0x4D, true, 0, 0, 0, 0x4C},
      {"count 1522", 0x01, 1522, 0x52, 0x52, true, 0, 0, 0, 0x51},
      {"count 63", 0x01, 63, 0x4D, 0x4D, false, 1, 1, 0, 0x4C},
      {"count 1523", 0x01, 1523, 0x52, 0x52, false, 1, 1, 0, 0x51},
      {"page left empty", 0x01, 200, 0x4E, 0x4E, true, 0, 0, 0, 0x4D},
      {"insane next page", 0x01, 200, 0x60, 0x4E, false, 1, 0, 0, 0x4D},
      {"header pointing at its own page", 0x01, 0xFF40, 0x4C, 0x4E, false, 1, 0, 0, 0x4D},
      {"count past the ring", 0x01, 0x3400, 0x4D, 0x4E, false, 1, 0, 0, 0x4D},
      {"next page below the ring", 0x01, 200, 0x19, 0x4E, false, 1, 0, 0, 0x4D},
      {"FIFO overrun", 0x08, 200, 0x4D, 0x4D, false, 1, 0, 1, 0x4C},
      {"CRC error", 0x02, 200, 0x4D, 0x4D, false, 1, 0, 0, 0x4C},
      {"multicast", 0x21, 200, 0x4D, 0x4D, true, 0, 0, 0, 0x4C},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Reloading puts the ring back at 0x4C and the counters at zero.
    unload();
    load("");
    open();
    // Clamped so that absurd counts still store a frame of sensible size, and at least a full
    // 14-byte header.
    std::vector<uint8_t> data = frame_to(station, size_t(std::clamp(c.count - 4, 14, 1518)));
    model->store_raw(c.status, uint8_t(c.next), uint16_t(c.count), data, c.current);
    irq_wait_idle(line);
    std::vector<received_frame> got = net_take_received(dev);
    ASSERT_EQ(got.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(got[0].bytes, data);
      EXPECT_EQ(got[0].protocol, 0x0008);
      EXPECT_EQ(dev->stats.rx_bytes, unsigned(c.count - 4));
    }
    EXPECT_EQ(dev->stats.rx_packets, c.delivered ? 1u : 0u);
    EXPECT_EQ(dev->stats.rx_errors, c.rx_errors);
    EXPECT_EQ(dev->stats.rx_length_errors, c.rx_length_errors);
    EXPECT_EQ(dev->stats.rx_fifo_errors, c.rx_fifo_errors);
    EXPECT_EQ(dev->stats.multicast, (c.status & 0x20) ? 1u : 0u);
    EXPECT_EQ(model->boundary(), c.boundary);
    EXPECT_EQ(ei->expected_page, uint8_t(c.boundary + 1));
    EXPECT_EQ(model->isr() & 0x05, 0);
    // The ring is in step: the next frame arrives.
    ASSERT_TRUE(model->receive(frame_to(station, 60)));
    irq_wait_idle(line);
    EXPECT_EQ(net_take_received(dev).size(), 1u);
  }
}

TEST_F(ringnic_test, FramesWrapAroundTheRingEnd) {
  open();
  std::vector<std::vector<uint8_t>> sent;
  // A frame takes six pages, so nine need 54 and the ring has 52. Waiting inside the loop lets the
  // driver empty the ring as it fills.
  for (int i = 0; i < 9; ++i) {
    sent.push_back(frame_to(station, 1518, uint8_t(i)));
    ASSERT_TRUE(model->receive(sent.back()));
    irq_wait_idle(line);
  }
  // The ninth frame starts at page 0x7C and ends at 0x4D.
  EXPECT_EQ(model->current_page(), 0x4E);
  std::vector<received_frame> got = net_take_received(dev);
  ASSERT_EQ(got.size(), 9u);
  // The ninth frame has to be read in two parts, 0x7C to 0x7F and then from 0x4C.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i].bytes, sent[i]) << i;
  EXPECT_EQ(dev->stats.rx_errors, 0u);
  EXPECT_EQ(model->boundary(), 0x4D);
}

TEST_F(ringnic_test, NextPagePastTheRingRestartsAtItsFirstPage) {
  open();
  // A header that reaches the last page, then a frame there whose next
  // page the chip did not wrap.
  model->store_raw(0x01, ring_end - 1, uint16_t((ring_end - 1 - ring_first - 1) * 256), {}, ring_end - 1);
  irq_wait_idle(line);
  EXPECT_EQ(dev->stats.rx_length_errors, 1u);
  model->store_raw(0x01, ring_end, 200, frame_to(station, 196), ring_first);
  irq_wait_idle(line);
  EXPECT_EQ(net_take_received(dev).size(), 1u);
  EXPECT_TRUE(modhost_log_contains("eth0: next frame inconsistency, 0x80"));
  EXPECT_EQ(ei->expected_page, ring_first);
  EXPECT_EQ(model->boundary(), ring_first - 1);
}

TEST_F(ringnic_test, AllocationFailureLeavesTheFrameInTheRing) {
  open();
  std::vector<uint8_t> data = frame_to(station, 100);
  size_t failures = modhost_mem_failures();
  modhost_mem_fail_after(0);
  ASSERT_TRUE(model->receive(data));
  irq_wait_idle(line);
  EXPECT_EQ(modhost_mem_failures(), failures + 1);
  EXPECT_EQ(dev->stats.rx_dropped, 1u);
  EXPECT_TRUE(net_take_received(dev).empty());
  EXPECT_EQ(model->boundary(), 0x7F) << "boundary not moved";
  EXPECT_EQ(model->isr() & 0x05, 0);
  // The next reception takes it.
  ASSERT_TRUE(model->receive(frame_to(station, 80)));
  irq_wait_idle(line);
  std::vector<received_frame> got = net_take_received(dev);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, data);
}

TEST_F(ringnic_test, ReceiveTakesAtMostNineFramesACall) {
  open();
  // With the line disabled the ten frames pile up and are then served by one handler call.
  disable_irq(line);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(model->receive(frame_to(station, 60, uint8_t(i))));
  enable_irq(line);
  irq_wait_idle(line);
  EXPECT_EQ(net_take_received(dev).size(), 9u);
  EXPECT_EQ(model->isr() & 0x05, 0) << "acknowledged although a frame waits";
  EXPECT_EQ(irq_counts(line).handled, 1u);
  // Nothing raises an interrupt for the tenth frame alone, so it waits for this reception and
  // arrives with it.
  ASSERT_TRUE(model->receive(frame_to(station, 60)));
  irq_wait_idle(line);
  EXPECT_EQ(net_take_received(dev).size(), 2u);
  EXPECT_EQ(dev->stats.rx_packets, 11u);
}

TEST_F(ringnic_test, ReceiveMessagesFollowTheirBits) {
  // Both passes cause the same three faults; the messages depend on the level, while the counters
  // have to come out the same.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    unload();
    modhost_log_clear();
    load(on ? "msg_enable=12" : "");  // bits 0-11
    // This message needs its dynamic-debug switch as well as its level bit. It is switched on in
    // both passes, so that the level decides.
    ASSERT_EQ(modhost_dyndbg_enable("ringnic", "bogus packet size"), 1);
    open();
    model->store_raw(0x01, 0x4D, 63, frame_to(station, 59), 0x4D);
    irq_wait_idle(line);
    model->store_raw(0x08, 0x4E, 200, frame_to(station, 196), 0x4E);
    irq_wait_idle(line);
    modhost_mem_fail_after(0);
    ASSERT_TRUE(model->receive(frame_to(station, 96)));
    irq_wait_idle(line);
    modhost_mem_fail_after(-1);
    EXPECT_EQ(modhost_log_contains("eth0: bogus packet size: 63, status=0x1 nxpg=0x4d"), on);
    EXPECT_EQ(modhost_log_contains("eth0: bogus packet: status=0x8 nxpg=0x4e size=200"), on);
    EXPECT_EQ(modhost_log_contains("eth0: Couldn't allocate a sk_buff of size 96"), on);
    EXPECT_EQ(dev->stats.rx_errors, 2u);
    EXPECT_EQ(dev->stats.rx_dropped, 1u);
  }
}

TEST_F(ringnic_test, PollServesTheChipWithTheLineMasked) {
  open();
  disable_irq(line);
  ASSERT_TRUE(model->receive(frame_to(station, 70)));
  // The call runs the handler's work itself, so handled, which counts runs through the line, stays
  // 0.
  dev->netdev_ops->ndo_poll_controller(dev);
  EXPECT_EQ(net_take_received(dev).size(), 1u) << "served by the caller";
  EXPECT_EQ(irq_counts(line).handled, 0u);
  enable_irq(line);
  irq_wait_idle(line);
  // The interrupt latched meanwhile finds nothing left.
  EXPECT_EQ(irq_counts(line).handled, 0u);
  EXPECT_EQ(irq_counts(line).unhandled, 1u);
}

TEST_F(ringnic_test, TransmitThroughBothBuffers) {
  open();
  // Keeps each frame in the transmitter until complete_transmit, so the test sets the pace.
  model->hold_transmit(true);
  const std::vector<uint8_t> a = frame_to({0x02, 0, 0, 0, 0, 1}, 59), b = frame_to({0x02, 0, 0, 0, 0, 2}, 60),
                             d = frame_to({0x02, 0, 0, 0, 0, 3}, 1000);

  EXPECT_EQ(xmit(a), NETDEV_TX_OK);
  // tx1 and tx2 describe the two buffers: 0 is free, -1 is being sent, and a positive value is the
  // length of a frame that waits.
  EXPECT_EQ(ei->tx1, -1);
  EXPECT_EQ(ei->tx2, 0);
  EXPECT_EQ(ei->lasttx, -1);
  EXPECT_TRUE(ei->ei_flags & EI_TXING);
  EXPECT_FALSE(netif_queue_stopped(dev));
  EXPECT_TRUE(model->transmitting());

  EXPECT_EQ(xmit(b), NETDEV_TX_OK);
  EXPECT_EQ(ei->tx2, 60);
  EXPECT_EQ(ei->lasttx, -1);
  EXPECT_TRUE(netif_queue_stopped(dev));

  EXPECT_EQ(xmit(d), NETDEV_TX_BUSY);
  EXPECT_EQ(dev->stats.tx_errors, 1u);
  EXPECT_TRUE(netif_queue_stopped(dev));

  model->complete_transmit();
  irq_wait_idle(line);
  EXPECT_EQ(ei->tx1, 0);
  EXPECT_EQ(ei->tx2, -1);
  // lasttx names the buffer started by the last completion: 2 here, 1 after the next. It becomes
  // 20 when the first buffer finishes and nothing waits.
  EXPECT_EQ(ei->lasttx, 2);
  EXPECT_FALSE(netif_queue_stopped(dev));

  EXPECT_EQ(xmit(d), NETDEV_TX_OK);
  EXPECT_EQ(ei->tx1, 1000);
  EXPECT_TRUE(netif_queue_stopped(dev));

  model->complete_transmit();
  irq_wait_idle(line);
  EXPECT_EQ(ei->tx1, -1);
  EXPECT_EQ(ei->tx2, 0);
  EXPECT_EQ(ei->lasttx, 1);

  model->complete_transmit();
  irq_wait_idle(line);
  EXPECT_EQ(ei->tx1, 0);
  EXPECT_EQ(ei->lasttx, 20);
  EXPECT_FALSE(ei->ei_flags & EI_TXING);

  std::vector<uint8_t> padded = a;
  // 59 bytes are padded to 60, the shortest Ethernet frame without its checksum, and tx_bytes
  // counts the padded length.
  padded.push_back(0);
  EXPECT_EQ(model->take_sent(), (std::vector<std::vector<uint8_t>>{padded, b, d}));
  EXPECT_EQ(dev->stats.tx_packets, 3u);
  EXPECT_EQ(dev->stats.tx_bytes, 60u + 60u + 1000u);
  EXPECT_FALSE(ei->ei_flags & EI_IRQ_MASKED);
  EXPECT_EQ(model->imr(), 0x3F);
  EXPECT_EQ(net_live_frames(), 0u);
}

TEST_F(ringnic_test, SendingToABusyTransmitterOnlyWarns) {
  open();
  model->hold_transmit(true);
  ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 1}, 100)), NETDEV_TX_OK);
  // The library believes the transmitter idle while the chip still sends.
  ei->ei_flags &= ~EI_TXING;
  // Marks the first buffer free too, so that the second frame goes into it and tries to start it.
  ei->tx1 = 0;
  ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 2}, 100)), NETDEV_TX_OK);
  EXPECT_TRUE(modhost_log_contains("eth0: trigger_send() called with the transmitter busy"));
  EXPECT_EQ(ei->tx1, -1) << "still recorded as sending";
  model->complete_transmit();
  irq_wait_idle(line);
  EXPECT_EQ(model->take_sent().size(), 1u) << "the second send was not started";
}

TEST_F(ringnic_test, TransmitErrorsCountPerStatusBit) {
  const struct {
    uint8_t tsr;
    // True where the driver gives up the frame and frees its buffer, which lets the waiting one
    // start. For the other bits the buffer stays at -1 and the 100-byte frame stays queued.
    bool frees_buffer;
    unsigned long netdev_stats::*counter;
    unsigned long collisions;
  } cases[] = {
      {0x08, true, &netdev_stats::tx_aborted_errors, 16},
      {0x20, true, &netdev_stats::tx_fifo_errors, 0},
      {0x10, false, &netdev_stats::tx_carrier_errors, 0},
      {0x40, false, &netdev_stats::tx_heartbeat_errors, 0},
      {0x80, false, &netdev_stats::tx_window_errors, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.tsr));
    unload();
    load("");
    open();
    model->hold_transmit(true);
    ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 1}, 100)), NETDEV_TX_OK);
    ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 2}, 100)), NETDEV_TX_OK);
    model->complete_transmit(c.tsr);
    irq_wait_idle(line);
    EXPECT_EQ(dev->stats.tx_errors, 1u);
    EXPECT_EQ(dev->stats.*c.counter, 1u);
    EXPECT_EQ(dev->stats.collisions, c.collisions);
    EXPECT_EQ(dev->stats.tx_packets, 0u);
    // A freed buffer lets the waiting frame go.
    EXPECT_EQ(ei->tx1, c.frees_buffer ? 0 : -1);
    EXPECT_EQ(ei->tx2, c.frees_buffer ? -1 : 100);
    EXPECT_EQ(model->transmitting(), c.frees_buffer);
  }
}

TEST_F(ringnic_test, FrameLongerThanATransmitBufferIsDropped) {
  open();
  for (unsigned a = tx_first * 256u; a < ring_end * 256u; ++a) model->set_memory(a, 0xEE);
  model->hold_transmit(true);
  // A buffer is six pages, 1536 bytes, so this is one byte too many. The driver accepts and frees
  // the frame, as a retry could not succeed.
  EXPECT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 1}, 1537)), NETDEV_TX_OK);
  EXPECT_EQ(dev->stats.tx_dropped, 1u);
  EXPECT_EQ(ei->tx1, 0);
  EXPECT_FALSE(model->transmitting());
  for (unsigned a = tx_first * 256u; a < ring_end * 256u; ++a) ASSERT_EQ(model->memory(a), 0xEE) << a;
  // A full buffer still fits and touches nothing past it.
  EXPECT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 1}, 1536)), NETDEV_TX_OK);
  EXPECT_EQ(ei->tx1, -1);
  for (unsigned a = (tx_first + EI_TX_PAGES) * 256u; a < ring_end * 256u; ++a)
    ASSERT_EQ(model->memory(a), 0xEE) << a;
}

TEST_F(ringnic_test, InterruptServiceIsBounded) {
  open();
  unload();
  load("msg_enable=10");  // bits 0-9
  open();
  model->take_trace();
  model->set_card_gone(true);
  // With no card the status stays non-zero however often it is acknowledged, so the loop ends
  // through its limit of eleven passes.
  EXPECT_EQ(interrupt(), 1);
  std::vector<access> trace = model->take_trace();
  EXPECT_EQ(count_writes(trace, 0x07, 0x10), 11u) << "one overrun step a pass";
  ASSERT_FALSE(trace.empty());
  EXPECT_TRUE(trace.back().write && trace.back().offset == 0x07 && trace.back().value == 0x3F);
  EXPECT_FALSE(modhost_log_contains("Too much work"));
  model->set_card_gone(false);

  // Acknowledging can't clear this bit, so the limit is reached again, this time with a status
  // that brings the warning.
  model->set_stuck_status(0x40);
  model->take_trace();
  EXPECT_EQ(interrupt(), 1);
  trace = model->take_trace();
  EXPECT_EQ(count_writes(trace, 0x07, 0x40), 11u);
  EXPECT_TRUE(modhost_log_contains("eth0: Too much work at interrupt, status 0x40"));
  EXPECT_EQ(count_writes(trace, 0x07, 0x3F), 1u);

  // Without message bit 9 the events stay pending.
  unload();
  load("");
  open();
  modhost_log_clear();
  model->take_trace();
  EXPECT_EQ(interrupt(), 1);
  trace = model->take_trace();
  EXPECT_EQ(count_writes(trace, 0x07, 0x40), 11u);
  EXPECT_EQ(count_writes(trace, 0x07, 0x3F), 0u);
  EXPECT_FALSE(modhost_log_contains("Too much work"));
  model->set_stuck_status(0);
}

TEST_F(ringnic_test, InterruptsThatFindNothingToDo) {
  open();
  EXPECT_EQ(interrupt(), 0) << "spurious";

  // Forces the state that the transmit path normally sets up. The handler has to back out without
  // acknowledging, so that the event isn't lost.
  ei->ei_flags |= EI_IRQ_MASKED;
  model->set_status(0x40);
  EXPECT_EQ(interrupt(), 0);
  EXPECT_TRUE(modhost_log_contains("eth0: Interrupted while interrupts are masked! isr=0x40"));
  EXPECT_EQ(model->isr(), 0x40) << "nothing acknowledged";
  ei->ei_flags &= ~EI_IRQ_MASKED;

  ASSERT_EQ(net_dev_close(dev), 0);
  model->set_status(0x05);
  EXPECT_EQ(interrupt(), 1);
  EXPECT_TRUE(modhost_log_contains("eth0: interrupt from stopped card"));
  // Leaves out bit 7, which reports the stopped chip and is no pending event.
  EXPECT_EQ(model->isr() & 0x7F, 0);
}

TEST_F(ringnic_test, OverrunRecoveryResendsACutOffFrame) {
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut);
    unload();
    load("");
    open();
    model->hold_transmit(true);
    model->set_stop_cuts_transmit(cut);
    const std::vector<uint8_t> out = frame_to({2, 0, 0, 0, 0, 9}, 300);
    ASSERT_EQ(xmit(out), NETDEV_TX_OK);
    disable_irq(line);
    // The loop below stores frames until the chip has no room, which causes the overrun. With the
    // line disabled nothing is taken out meanwhile.
    int stored = 0;
    while (model->receive(frame_to(station, 1000))) ++stored;
    enable_irq(line);
    irq_wait_idle(line);
    EXPECT_EQ(dev->stats.rx_over_errors, 1u);
    EXPECT_EQ(dev->stats.rx_packets, unsigned(std::min(stored, 9)));
    EXPECT_TRUE(model->started());
    // A cut-off frame goes out again; one that finished does not.
    EXPECT_EQ(model->transmitting(), cut);
    if (cut) model->complete_transmit();
    irq_wait_idle(line);
    // The frame is sent once in both cases, neither lost nor doubled.
    EXPECT_EQ(model->take_sent(), std::vector<std::vector<uint8_t>>{out});
    EXPECT_EQ(dev->stats.tx_packets, 1u);
  }
}

TEST_F(ringnic_test, TimeOutResetsTheBoard) {
  open();
  ASSERT_EQ(modhost_dyndbg_enable("ringnic", "Tx timed out"), 1);
  auto timeout = [&] { dev->netdev_ops->ndo_tx_timeout(dev, 0); };
  unsigned resets = model->resets();

  timeout();
  EXPECT_TRUE(modhost_log_contains("eth0: Tx timed out, cable problem? TSR= 0, ISR= 0, t="));
  // The low bit flips at each of these time-outs, which find no event pending, so two of them
  // bring it back.
  EXPECT_EQ(ei->xcvr_select & 1, 1);
  timeout();
  EXPECT_EQ(ei->xcvr_select & 1, 0);
  EXPECT_EQ(model->resets(), resets + 2);
  EXPECT_TRUE(model->started());
  EXPECT_EQ(dev->stats.tx_errors, 2u);

  // A frame stuck in the transmitter: freed by the re-initialisation.
  model->hold_transmit(true);
  ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 1}, 100)), NETDEV_TX_OK);
  ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 2}, 100)), NETDEV_TX_OK);
  disable_irq(line);
  model->set_status(0x01);
  // 400 ms at 4 ms a tick is the t=100 in the message.
  modhost_clock_advance(400'000'000);
  timeout();
  EXPECT_TRUE(modhost_log_contains("eth0: Tx timed out, lost interrupt? TSR= 0, ISR=0x1, t=100"));
  EXPECT_EQ(ei->xcvr_select & 1, 0) << "not toggled when the chip interrupted";
  EXPECT_EQ(ei->tx1, 0);
  EXPECT_EQ(ei->tx2, 0);
  EXPECT_FALSE(netif_queue_stopped(dev));
  enable_irq(line);
  irq_wait_idle(line);

  model->hold_transmit(false);
  ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 3}, 100)), NETDEV_TX_OK);
  model->hold_transmit(true);
  ASSERT_EQ(xmit(frame_to({2, 0, 0, 0, 0, 4}, 100)), NETDEV_TX_OK);
  model->complete_transmit(0x08);
  irq_wait_idle(line);
  timeout();
  EXPECT_TRUE(modhost_log_contains("eth0: Tx timed out, excess collisions. TSR=0x8"));
}

TEST_F(ringnic_test, StatisticsReadTheTalliesOnlyWhileRunning) {
  model->add_tallies(3, 4, 5);
  model->take_trace();
  netdev_stats *stats = dev->netdev_ops->ndo_get_stats(dev);
  EXPECT_EQ(stats, &dev->stats);
  // With the device down the chip is not accessed, so the tallies added above stay in it until
  // open.
  EXPECT_TRUE(model->take_trace().empty());
  EXPECT_EQ(stats->rx_frame_errors, 0u);

  open();
  dev->netdev_ops->ndo_get_stats(dev);
  // Reading clears the tallies, so a second call adds nothing.
  dev->netdev_ops->ndo_get_stats(dev);
  EXPECT_EQ(stats->rx_frame_errors, 3u);
  EXPECT_EQ(stats->rx_crc_errors, 4u);
  EXPECT_EQ(stats->rx_missed_errors, 5u);

  // A tally past half way interrupts.
  model->add_tallies(0x80, 1, 2);
  irq_wait_idle(line);
  EXPECT_EQ(stats->rx_frame_errors, 3u + 0x80);
  EXPECT_EQ(stats->rx_missed_errors, 7u);
  EXPECT_EQ(model->isr() & 0x20, 0);
}

TEST_F(ringnic_test, MessageLevelFromTheParameter) {
  // Levels 1 to 31 set that many low bits, so 5 gives 0x1F. 32 and -1 are out of range and select
  // the default, 0xC3. No parameter gives no bits and no banner.
  const struct {
    const char *params;
    uint32_t bits;
    bool banner;
  } cases[] = {
      {"msg_enable=32", 0xC3, true},
      {"msg_enable=-1", 0xC3, true},
      {"msg_enable=1", 0x1, true},
      {"msg_enable=5", 0x1F, true},
      {"", 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    unload();
    modhost_log_clear();
    load(c.params);
    EXPECT_EQ(ei->msg_enable, c.bits);
    EXPECT_EQ(modhost_log_contains("ringnic: NS8390 core driver"), c.banner);
  }
}

TEST_F(ringnic_test, InterruptDuringMaskedTransmitRunsOnceAfterUnmask) {
  open();
  std::mutex m;
  std::condition_variable cv;
  bool copying = false, go = false;
  // Stops the sender at its first write to the data port, in the middle of copying the frame.
  // Later writes find copying set and pass. The wait releases the mutex, so the test can go on
  // meanwhile.
  model->observe([&](const access &a) {
    if (!(a.write && a.offset == ns8390_model::data_port)) return;
    std::unique_lock<std::mutex> hold(m);
    if (copying) return;
    copying = true;
    cv.notify_all();
    cv.wait(hold, [&] { return go; });
  });
  std::thread sender([&] {
    modhost_bind_cpu(1);
    sk_buff *skb = net_make_frame(frame_to({2, 0, 0, 0, 0, 1}, 200));
    EXPECT_EQ(net_xmit(dev, skb), NETDEV_TX_OK);
  });
  {
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return copying; });
  }
  // The frame arrives while the transmit path has the chip masked.
  EXPECT_TRUE(ei->ei_flags & EI_IRQ_MASKED);
  EXPECT_EQ(model->imr(), 0x00);
  ASSERT_TRUE(model->receive(frame_to(station, 80)));
  irq_raise(line);  // even a raised line waits while disabled
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(irq_counts(line).handled + irq_counts(line).unhandled, 0u);
  {
    // Changed under the mutex, so that the sender can't miss the wake-up between its check and its
    // wait.
    std::lock_guard<std::mutex> hold(m);
    go = true;
  }
  cv.notify_all();
  sender.join();
  irq_wait_idle(line);
  // Removes the observer before the locals it refers to go out of scope.
  model->observe(nullptr);
  irq_line_counts counts = irq_counts(line);
  // One run serves both the received frame and the completed transmission.
  EXPECT_EQ(counts.handled, 1u);
  EXPECT_EQ(counts.unhandled, 0u);
  EXPECT_GE(counts.latched_while_disabled, 1u);
  EXPECT_EQ(net_take_received(dev).size(), 1u);
  EXPECT_EQ(dev->stats.tx_packets, 1u) << "the completion was served in the same run";
  EXPECT_FALSE(netif_queue_stopped(dev));
}

}  // namespace
