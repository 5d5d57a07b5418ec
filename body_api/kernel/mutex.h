// Sleeping locks of the body.
#pragma once

#include <stdint.h>

struct mutex {
  volatile uint32_t owner;  // 0: free
  uint32_t reserved[3];
};

extern "C" void mutex_lock(mutex *lock);
extern "C" void mutex_unlock(mutex *lock);

static inline void mutex_init(mutex *lock) { *lock = mutex{}; }
// The body's own initialisation, for locks it may track.
extern "C" void mutex_init_generic(mutex *lock);
