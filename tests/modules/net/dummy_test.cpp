// dummy loaded by the module host: devices at load, link creation, the
// device's set-up, and lockless counting from several processors.
#include <atomic>
#include <thread>

#include "modhost_test_support.h"
#include "net/ethtool.h"
#include "net_host.h"

namespace {

// Fixture: each test starts on a freshly reset network host, and TearDown then checks that no
// device and no module memory is left. Tests may therefore end with dummy still loaded; the base
// class's tear-down has to come first, so that the module is gone before those checks run.
class dummy_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    net_host_reset();
    baseline = modhost_mem_live();
  }
  void TearDown() override {
    modhost_test::TearDown();
    EXPECT_TRUE(net_devices().empty());
    EXPECT_EQ(modhost_mem_live(), baseline);
  }
  // Keeps the order of the host's device list, so comparing the result checks order as well as
  // names.
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (net_device *dev : net_devices()) out.push_back(dev->name);
    return out;
  }
  size_t baseline = 0;
};

TEST_F(dummy_test, NumdummiesGivesThatManyNamedDevices) {
  // An absent parameter gives one device, and a negative count gives none instead of failing the
  // load.
  const struct {
    const char *params;
    std::vector<std::string> devices;
  } cases[] = {
      {"numdummies=0", {}},
      {"", {"dummy0"}},
      {"numdummies=3", {"dummy0", "dummy1", "dummy2"}},
      {"numdummies=-2", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    ASSERT_EQ(modhost_load(module_file("dummy"), c.params), 0);
    EXPECT_TRUE(net_link_kind_registered("dummy"));
    EXPECT_EQ(names(), c.devices);
    ASSERT_EQ(modhost_unload("dummy"), 0);
    EXPECT_FALSE(net_link_kind_registered("dummy"));
    EXPECT_TRUE(net_devices().empty());
  }
}

TEST_F(dummy_test, FailureOnTheSecondDeviceLeavesNothing) {
  // Argument 1 lets the first device through and fails the second. error is the code the load has
  // to return: -12 is ENOMEM, and -17 (EEXIST) is the value injected.
  struct {
    const char *what;
    void (*inject)();
    int error;
  } cases[] = {
      {"allocation", [] { net_fail_alloc_netdev(1); }, -12},
      {"registration", [] { net_fail_register_netdev(1, -17); }, -17},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    // Three devices are asked for, so the failure leaves one finished device to undo and one not
    // yet begun.
    EXPECT_EQ(modhost_load(module_file("dummy"), "numdummies=3"), c.error);
    EXPECT_FALSE(modhost_module_loaded("dummy"));
    EXPECT_FALSE(net_link_kind_registered("dummy"));
    EXPECT_TRUE(net_devices().empty());
    EXPECT_EQ(modhost_mem_live(), baseline);
    net_host_reset();
  }
}

// 400 loads of 100 devices: more registrations than the per-processor
// area holds if unregistration kept their statistics.
TEST_F(dummy_test, ReloadsReuseTheDevicesStatistics) {
  const std::vector<uint8_t> file = module_file("dummy");
  ASSERT_EQ(modhost_load(file, "numdummies=100"), 0);
  ASSERT_EQ(modhost_unload("dummy"), 0);
  // One full cycle sets the mark. The 399 further cycles have to fit into the same space, which
  // works only if each unload gives back what its 100 devices took.
  const size_t high_water = modhost_percpu_high_water();
  for (int load = 2; load <= 400; ++load) {
    ASSERT_EQ(modhost_load(file, "numdummies=100"), 0) << "load " << load;
    ASSERT_EQ(modhost_unload("dummy"), 0);
  }
  EXPECT_EQ(modhost_percpu_high_water(), high_water);
}

TEST_F(dummy_test, LinkAddressIsValidated) {
  // Starts without devices, so the name list at the end holds nothing but links made here.
  ASSERT_EQ(modhost_load(module_file("dummy"), "numdummies=0"), 0);
  // Results are negative error codes: a group address (lowest bit of the first byte set) and the
  // all-zero address give -99, EADDRNOTAVAIL; five or seven bytes give -22, EINVAL.
  const struct {
    std::vector<uint8_t> address;
    int result;
  } cases[] = {
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 0},         {{0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, -99},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, -99},       {{0x02, 0x00, 0x00, 0x00, 0x01}, -22},
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, -22},
  };
  for (const auto &c : cases) {
    std::string name;
    EXPECT_EQ(net_link_create("dummy", &c.address, &name), c.result) << c.address.size();
    if (c.result == 0) {
      net_device *dev = net_device_by_name(name);
      ASSERT_NE(dev, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(dev->dev_addr, dev->dev_addr + 6), c.address);
      // Deleting the link frees its name, so the creation below gets dummy0 again.
      EXPECT_EQ(net_link_delete(name), 0);
    }
  }
  std::string name;
  EXPECT_EQ(net_link_create("dummy", nullptr, &name), 0);
  EXPECT_EQ(name, "dummy0");
  EXPECT_EQ(names(), std::vector<std::string>{"dummy0"});
  // Unloading removes links made later too.
}

TEST_F(dummy_test, SetupGivesADiscardingEthernetDevice) {
  // Enough devices that a random address with the wrong low bits shows.
  ASSERT_EQ(modhost_load(module_file("dummy"), "numdummies=8"), 0);
  for (net_device *dev : net_devices()) {
    SCOPED_TRACE(dev->name);
    EXPECT_EQ(dev->features, 0x0000000E4FDD0069ull);
    // hw_features may have further bits, but must include all of features.
    EXPECT_EQ(dev->hw_features & dev->features, dev->features);
    EXPECT_EQ(dev->hw_enc_features & dev->features, dev->features);
    EXPECT_EQ(dev->flags & (IFF_MULTICAST | IFF_NOARP), IFF_NOARP);
    EXPECT_EQ(dev->priv_flags & (IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE), IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE);
    EXPECT_TRUE(dev->lltx);
    EXPECT_EQ(dev->needs_free_netdev, 1);
    EXPECT_EQ(dev->request_ops_lock, 1);
    EXPECT_EQ(dev->pcpu_stat_type, NETDEV_PCPU_STAT_LSTATS);
    EXPECT_NE(dev->qdisc_tx_busylock, nullptr);
    EXPECT_EQ(dev->addr_assign_type, NET_ADDR_RANDOM);
    // Bit 0 clear means unicast, bit 1 set means locally administered. Two random bits would pass
    // one time in four, and on all eight devices one time in 65536.
    EXPECT_EQ(dev->dev_addr[0] & 0x03, 0x02) << "unicast, locally administered";
    ASSERT_NE(dev->ethtool_ops->get_ts_info, nullptr);
    // With no open hook, net_dev_open below still has to return 0.
    EXPECT_EQ(dev->netdev_ops->ndo_open, nullptr);
  }
  net_device *a = net_devices()[0], *b = net_devices()[1];
  EXPECT_NE(std::memcmp(a->dev_addr, b->dev_addr, 6), 0);

  // Any MTU that is not negative.
  EXPECT_EQ(net_set_mtu(a, 0), 0);
  EXPECT_EQ(net_set_mtu(a, 65535), 0);
  EXPECT_EQ(a->mtu, 65535u);
  EXPECT_EQ(net_set_mtu(a, -1), -EINVAL);

  // The address may change while the device runs.
  ASSERT_EQ(net_dev_open(a), 0);
  const uint8_t fresh[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(net_set_mac_address(a, fresh), 0);
  EXPECT_EQ(std::memcmp(a->dev_addr, fresh, 6), 0);
  const uint8_t group[6] = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(net_set_mac_address(a, group), -EADDRNOTAVAIL);

  a->netdev_ops->ndo_change_carrier(a, true);
  EXPECT_EQ(a->carrier_on, 1);
  a->netdev_ops->ndo_change_carrier(a, false);
  EXPECT_EQ(a->carrier_on, 0);
  EXPECT_EQ(a->netdev_ops->ndo_set_rx_mode_async(a, nullptr, &a->mc), 0);
}

TEST_F(dummy_test, FramesOfAnySizeAreCountedAndFreed) {
  ASSERT_EQ(modhost_load(module_file("dummy")), 0);
  net_device *dev = net_device_by_name("dummy0");
  ASSERT_NE(dev, nullptr);
  uint64_t bytes = 0;
  // The sizes run from an empty frame to a jumbo one and add up to 10575 bytes.
  for (size_t size : {0u, 1u, 60u, 1514u, 9000u}) {
    sk_buff *skb = net_make_frame(std::vector<uint8_t>(size, 0xAB));
    EXPECT_EQ(net_xmit(dev, skb), NETDEV_TX_OK);
    EXPECT_FALSE(net_frame_live(skb));
    bytes += size;
  }
  rtnl_link_stats64 stats{};
  dev->netdev_ops->ndo_get_stats64(dev, &stats);
  EXPECT_EQ(stats.tx_packets, 5u);
  EXPECT_EQ(stats.tx_bytes, bytes);
  EXPECT_EQ(stats.rx_packets, 0u);
  EXPECT_EQ(stats.rx_bytes, 0u);
}

TEST_F(dummy_test, SoftwareTimeStampWhenTheFrameAsksForIt) {
  ASSERT_EQ(modhost_load(module_file("dummy")), 0);
  net_device *dev = net_device_by_name("dummy0");
  ASSERT_NE(dev, nullptr);
  const struct {
    uint8_t tx_flags;
    unsigned stamps;
  } cases[] = {{0x00, 0}, {SKBTX_SW_TSTAMP, 1}, {SKBTX_SCHED_TSTAMP, 1}, {0x01, 0}, {0x04, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.tx_flags));
    sk_buff *skb = net_make_frame(std::vector<uint8_t>(60, 0));
    skb_shinfo(skb)->tx_flags = c.tx_flags;
    // The counters run on across frames, so each case compares the difference.
    const tx_stamp_counts before = net_tx_stamps();
    EXPECT_EQ(net_xmit(dev, skb), NETDEV_TX_OK);
    const tx_stamp_counts after = net_tx_stamps();
    // clones rises for each frame, whether or not a flag asks for a stamp.
    EXPECT_EQ(after.clones - before.clones, 1u);
    EXPECT_EQ(after.stamps - before.stamps, c.stamps) << "taken while the frame is still live";
    EXPECT_FALSE(net_frame_live(skb));
  }
}

TEST_F(dummy_test, FourProcessorsTransmittingGiveExactTotals) {
  ASSERT_EQ(modhost_load(module_file("dummy")), 0);
  net_device *dev = net_device_by_name("dummy0");
  ASSERT_NE(dev, nullptr);
  constexpr int per_cpu = 20000;
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (unsigned cpu = 0; cpu < 4; ++cpu)
    senders.emplace_back([&, cpu] {
      modhost_bind_cpu(cpu);
      // Sizes differ by processor (64 to 67 bytes), so byte counts show whose frames a copy holds.
      sk_buff *skb = net_make_frame(std::vector<uint8_t>(64 + cpu, 0));
      // Each transmit drops one reference. The per_cpu extra ones pay for the loop, and the first
      // one is released by net_free_frame afterwards, so one frame serves 20000 sends.
      net_hold_frame(skb, per_cpu);
      // Waits until all the senders exist, so that their loops overlap.
      while (!go) {
      }
      for (int i = 0; i < per_cpu; ++i) net_xmit(dev, skb);
      net_free_frame(skb);
    });
  // A reader on another processor never sees a torn pair.
  std::thread reader([&] {
    modhost_bind_cpu(0);
    uint64_t last = 0;
    while (!done) {
      rtnl_link_stats64 s{};
      dev->netdev_ops->ndo_get_stats64(dev, &s);
      EXPECT_GE(s.tx_packets, last);
      // Each frame has 64 to 67 bytes, so a matching pair lies within these bounds. Ten packets
      // with the bytes of nine would give at most 603, below 640.
      EXPECT_GE(s.tx_bytes, s.tx_packets * 64);
      EXPECT_LE(s.tx_bytes, s.tx_packets * 67);
      last = s.tx_packets;
    }
  });
  go = true;
  for (auto &t : senders) t.join();
  done = true;
  reader.join();
  rtnl_link_stats64 stats{};
  dev->netdev_ops->ndo_get_stats64(dev, &stats);
  EXPECT_EQ(stats.tx_packets, 4u * per_cpu);
  EXPECT_EQ(stats.tx_bytes, uint64_t(per_cpu) * (64 + 65 + 66 + 67));
  // Each processor counted on its own copy only.
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    // dev->lstats is a per-processor handle and has to be turned into an address for the given
    // processor before it is read.
    auto *own =
        static_cast<const pcpu_lstats *>(modhost_percpu_ptr(reinterpret_cast<uintptr_t>(dev->lstats), cpu));
    EXPECT_EQ(own->packets.v, uint64_t(per_cpu)) << cpu;
    EXPECT_EQ(own->bytes.v, uint64_t(per_cpu) * (64 + cpu)) << cpu;
  }
}

}  // namespace
