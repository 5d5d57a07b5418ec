// Sizes that add up from firmware-supplied parts: a sum that would wrap
// stays at the largest value, which no allocation can satisfy.
#pragma once
#include <stdint.h>

inline uint32_t saturating_add(uint32_t a, uint32_t b) {
  uint32_t sum;
  return __builtin_add_overflow(a, b, &sum) ? 0xFFFFFFFFu : sum;
}
