// dummy's transmit on one emulated processor and on four at once, packets
// per second side by side in one run. Each processor sends its own frame,
// so the path shares no written cache line and four should give about four
// times one.
// Usage: dummy_xmit_bench <module dir> [seconds per run]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "modhost.h"
#include "net_host.h"

namespace {

struct alignas(64) sender_result {
  uint64_t packets = 0;
};

double packets_per_second(net_device *dev, unsigned processors, double seconds) {
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<sender_result> results(processors);
  std::vector<std::thread> senders;
  for (unsigned cpu = 0; cpu < processors; ++cpu)
    senders.emplace_back([&, cpu] {
      modhost_bind_cpu(cpu);
      sk_buff *skb = net_make_frame(std::vector<uint8_t>(64, 0));
      constexpr int batch = 1024;
      uint64_t sent = 0;
      ready++;
      while (!go.load(std::memory_order_acquire)) {
      }
      while (!stop.load(std::memory_order_relaxed)) {
        net_hold_frame(skb, batch);
        for (int i = 0; i < batch; ++i) net_xmit(dev, skb);
        sent += batch;
      }
      net_free_frame(skb);
      results[cpu].packets = sent;
    });
  while (ready < processors) {
  }
  auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto &t : senders) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t total = 0;
  for (const sender_result &r : results) total += r.packets;
  return double(total) / elapsed;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dummy_xmit_bench <module dir> [seconds per run]\n");
    return 2;
  }
  double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  modhost_bind_cpu(0);
  int err = modhost_load_file(std::string(argv[1]) + "/dummy.ko");
  net_device *dev = net_device_by_name("dummy0");
  if (err || !dev) {
    std::fprintf(stderr, "dummy_xmit_bench: cannot load dummy (%d)\n", err);
    return 1;
  }
  packets_per_second(dev, 1, seconds / 4);  // warm up
  double one = packets_per_second(dev, 1, seconds);
  double four = packets_per_second(dev, 4, seconds);
  std::printf("dummy transmit, 64-byte frames\n");
  std::printf("  1 processor:  %12.0f packets/s\n", one);
  std::printf("  4 processors: %12.0f packets/s\n", four);
  std::printf("  ratio 4/1:    %12.2f (target: at least 3)\n", four / one);
  rtnl_link_stats64 stats{};
  dev->netdev_ops->ndo_get_stats64(dev, &stats);
  std::printf("  counted:      %12llu packets\n", static_cast<unsigned long long>(stats.tx_packets));
  modhost_unload_all();
  return 0;
}
