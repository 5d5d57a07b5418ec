// Identifier allocator: binds small integers to pointers. The body keeps the
// bindings; the record only anchors them.
#pragma once

#include <stdint.h>

#include "kernel/slab.h"

struct idr {
  void *bindings;  // the body's, created on first use
  uint32_t reserved[3];
};

#define DEFINE_IDR(name) idr name = {}

// Lowest free number in [start, end) (end <= 0: no upper limit) bound to
// ptr, or a negative error number.
extern "C" int idr_alloc(idr *allocator, void *ptr, int start, int end, gfp_t gfp);
extern "C" void *idr_remove(idr *allocator, unsigned long id);
// Reserves memory with a sleeping allocation so that an allocation under a
// spinlock can use a non-sleeping one.
extern "C" void idr_preload(gfp_t gfp);
// The body's preload reserves memory only and pins nothing to the processor.
static inline void idr_preload_end(void) {}
