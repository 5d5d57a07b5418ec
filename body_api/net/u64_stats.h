// 64-bit counters on a 32-bit machine: a sequence counter lets readers on
// other processors retry until they see a consistent set.
#pragma once

#include <stdint.h>

struct u64_stats_sync {
  unsigned int sequence;
};

inline void u64_stats_update_begin(u64_stats_sync *sync) {
  __atomic_store_n(&sync->sequence, sync->sequence + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

inline void u64_stats_update_end(u64_stats_sync *sync) {
  __atomic_store_n(&sync->sequence, sync->sequence + 1, __ATOMIC_RELEASE);
}

inline unsigned int u64_stats_fetch_begin(const u64_stats_sync *sync) {
  unsigned int seq;
  while ((seq = __atomic_load_n(&sync->sequence, __ATOMIC_ACQUIRE)) & 1) {
  }
  return seq;
}

inline bool u64_stats_fetch_retry(const u64_stats_sync *sync, unsigned int start) {
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  return __atomic_load_n(&sync->sequence, __ATOMIC_RELAXED) != start;
}

// A 64-bit counter that only its own processor writes.
struct u64_stats_t {
  uint64_t v;
};

inline void u64_stats_inc(u64_stats_t *p) { p->v++; }
inline void u64_stats_add(u64_stats_t *p, uint64_t n) { p->v += n; }
inline uint64_t u64_stats_read(const u64_stats_t *p) { return *const_cast<const volatile uint64_t *>(&p->v); }
