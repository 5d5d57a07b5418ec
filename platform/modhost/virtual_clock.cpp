// Virtual time: it stands still unless the host advances it or a module
// waits, so tests see the same time on every run.
#include <atomic>
#include <cstdint>

#include "modhost.h"

namespace {

constexpr uint64_t ns_per_jiffy = 1000000000ull / 250;
std::atomic<uint64_t> now_ns{0};

}  // namespace

extern "C" {
volatile unsigned long modhost_jiffies_word = 0;
}

uint64_t modhost_clock_ns() { return now_ns.load(); }

void modhost_clock_advance(uint64_t ns) {
  uint64_t now = now_ns.fetch_add(ns) + ns;
  modhost_jiffies_word = static_cast<unsigned long>(now / ns_per_jiffy);
}

unsigned long modhost_jiffies() { return modhost_jiffies_word; }

extern "C" int64_t modhost_ktime_get() { return int64_t(now_ns.load()); }
extern "C" void modhost_msleep(unsigned int msecs) { modhost_clock_advance(uint64_t(msecs) * 1000000); }
extern "C" void modhost_usleep_range_state(unsigned long min, unsigned long, unsigned int) {
  modhost_clock_advance(uint64_t(min) * 1000);
}
extern "C" void modhost_udelay(unsigned long usecs) { modhost_clock_advance(uint64_t(usecs) * 1000); }
extern "C" void modhost_ndelay(unsigned long nsecs) { modhost_clock_advance(nsecs); }
