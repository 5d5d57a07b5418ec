// Time: the jiffies counter (HZ ticks a second), monotonic nanoseconds and
// delays. The body's clock may be virtual: delays advance it.
#pragma once

#include <stdint.h>

inline constexpr unsigned long HZ = 250;

extern "C" volatile unsigned long jiffies;
extern "C" int64_t ktime_get(void);
extern "C" void msleep(unsigned int msecs);
extern "C" void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);
extern "C" void __udelay(unsigned long usecs);
extern "C" void __ndelay(unsigned long nsecs);
// Busy wait of xloops / 2^32 seconds: callers scale microseconds at build time.
extern "C" void __const_udelay(unsigned long xloops);

static inline void udelay(unsigned long usecs) { __udelay(usecs); }
static inline void ndelay(unsigned long nsecs) { __ndelay(nsecs); }
// 2^32 / 10^6, rounded up.
inline constexpr unsigned long UDELAY_XLOOPS_PER_USEC = 0x10C7;
static inline void const_udelay(unsigned long usecs) { __const_udelay(usecs * UDELAY_XLOOPS_PER_USEC); }
// Millisecond busy waits, one 1 ms wait at a time.
static inline void mdelay(unsigned int msecs) {
  while (msecs--) const_udelay(1000);
}
static inline void usleep_range(unsigned long min, unsigned long max) { usleep_range_state(min, max, 2); }
static inline unsigned long msecs_to_jiffies(unsigned int ms) { return (ms * HZ + 999) / 1000; }
static inline bool time_after(unsigned long a, unsigned long b) { return long(b - a) < 0; }
static inline bool time_before(unsigned long a, unsigned long b) { return time_after(b, a); }
