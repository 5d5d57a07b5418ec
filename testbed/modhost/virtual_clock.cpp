// Virtual time: it stands still unless the host advances it or a module
// waits, so tests see the same time on every run.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "modhost.h"

namespace {

constexpr uint64_t ns_per_jiffy = 1000000000ull / 250;
std::atomic<uint64_t> now_ns{0};

// Fixed storage: waits with interrupts off run single-stepped, so the
// record must stay cheap.
constexpr size_t max_busy_waits = 1 << 16;
busy_wait_record busy_waits[max_busy_waits];
std::atomic<size_t> busy_wait_count{0};
std::atomic<bool> recording{false};

void busy_wait(uint64_t ns) {
  if (recording.load(std::memory_order_relaxed)) {
    size_t i = busy_wait_count.fetch_add(1);
    if (i < max_busy_waits) busy_waits[i] = {now_ns.load(), ns, modhost_irqs_enabled()};
  }
  modhost_clock_advance(ns);
}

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
extern "C" void modhost_udelay(unsigned long usecs) { busy_wait(uint64_t(usecs) * 1000); }
extern "C" void modhost_ndelay(unsigned long nsecs) { busy_wait(nsecs); }
// xloops are microseconds scaled by 2^32 / 10^6 and rounded up: round back.
extern "C" void modhost_const_udelay(unsigned long xloops) {
  busy_wait(((uint64_t(xloops) * 1000000 + (1ull << 31)) >> 32) * 1000);
}

void modhost_record_busy_waits(bool on) {
  if (!on) return recording.store(false);
  busy_wait_count = 0;
  recording = true;
}

std::vector<busy_wait_record> modhost_busy_waits() {
  size_t n = std::min(busy_wait_count.load(), max_busy_waits);
  return std::vector<busy_wait_record>(busy_waits, busy_waits + n);
}
