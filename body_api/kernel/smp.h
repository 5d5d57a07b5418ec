// The running processor, read from its per-processor area (through %fs).
#pragma once

#include <stdint.h>

extern "C" char cpu_number[];  // an offset into the per-processor area

static inline unsigned int smp_processor_id(void) {
  unsigned int cpu;
  asm volatile("movl %%fs:%c1, %0" : "=r"(cpu) : "i"(cpu_number));
  return cpu;
}
