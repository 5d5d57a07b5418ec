// Memory allocation. Flags say how the caller may wait; zeroing is a flag.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Gives the allocation flags and inline wrappers that end in __kmalloc, differing in zeroing and
// in the overflow check for arrays. Blocks from them are released with kfree.
typedef unsigned int gfp_t;
inline constexpr gfp_t __GFP_HIGH = 0x20;
inline constexpr gfp_t __GFP_IO = 0x40;
inline constexpr gfp_t __GFP_FS = 0x80;
inline constexpr gfp_t __GFP_ZERO = 0x100;
inline constexpr gfp_t __GFP_RECLAIM = 0xC00;
inline constexpr gfp_t __GFP_KSWAPD_RECLAIM = 0x800;
// Works out to 0x820. Unlike GFP_KERNEL (0xCC0) it lacks bit 0x400, so the allocation does not
// sleep to reclaim memory.
inline constexpr gfp_t GFP_ATOMIC = __GFP_HIGH | __GFP_KSWAPD_RECLAIM;
inline constexpr gfp_t GFP_NOWAIT = __GFP_KSWAPD_RECLAIM;
inline constexpr gfp_t GFP_KERNEL = __GFP_RECLAIM | __GFP_IO | __GFP_FS;

extern "C" void *__kmalloc(size_t size, gfp_t flags);
extern "C" void kfree(const void *ptr);
// Blocks of several pages, straight from the page allocator.
extern "C" void *__kmalloc_large_noprof(size_t size, gfp_t flags);

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags | __GFP_ZERO); }
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags) {
  size_t bytes;
  // 0x10000 elements of 0x10000 bytes would wrap to 0 in 32 bits; null is returned instead of a
  // short block.
  if (__builtin_mul_overflow(n, size, &bytes)) return nullptr;
  return __kmalloc(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags) {
  return kmalloc_array(n, size, flags | __GFP_ZERO);
}
