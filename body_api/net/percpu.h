// Per-processor memory: a per-processor pointer names the first
// processor's copy; each processor's area holds the distance to its own.
#pragma once

#include <stdint.h>

extern "C" char this_cpu_off[];  // an offset into the per-processor area

template <typename T>
inline T *this_cpu_ptr(T *ptr) {
  uintptr_t offset;
  asm volatile("movl %%fs:%c1, %0" : "=r"(offset) : "i"(this_cpu_off));
  return reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(ptr) + offset);
}
