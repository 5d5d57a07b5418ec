// Error pointers: the top 4095 addresses carry a negative error number.
#pragma once

#include <stdint.h>

// Carries either a valid pointer or a failure code in one return value, so callers test it before
// use.
inline constexpr uintptr_t MAX_ERRNO = 4095;

static inline void *ERR_PTR(long error) { return reinterpret_cast<void *>(error); }
static inline long PTR_ERR(const void *ptr) { return reinterpret_cast<long>(ptr); }
static inline bool IS_ERR(const void *ptr) {
  // On 32 bits, -12 becomes 0xFFFFFFF4, above the bound 0xFFFFF001; null is below it.
  return reinterpret_cast<uintptr_t>(ptr) >= uintptr_t(-MAX_ERRNO);
}
static inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR(ptr); }
static inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? int(PTR_ERR(ptr)) : 0; }
