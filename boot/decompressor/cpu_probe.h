// What the processor offers: vendor, family, model and feature words,
// probed once per program image.
#pragma once
#include <stdint.h>

constexpr unsigned cpu_feature_words = 22;

struct cpu_probe_record {
  char vendor[12];  // CPUID leaf 0 EBX, EDX, ECX; not NUL-terminated
  int32_t level;    // the family once leaf 1 is read; callers may preset it
  int32_t family;
  int32_t model;
  uint32_t flags[cpu_feature_words];  // feature n = bit n % 32 of word n / 32
  uint8_t probed;
};

extern cpu_probe_record cpu_probe;

// Feature numbers asked for in the image.
enum cpu_feature : int32_t {
  cpu_feature_fpu = 0,
  cpu_feature_tsc = 4,
  cpu_feature_rdrand = 4 * 32 + 30,
};

// Fills cpu_probe the first time; later calls return at once.
void cpu_probe_features();
// Probes if needed; true when feature n is present.
bool cpu_has_feature(int32_t n);
// True when any EFLAGS bit of the mask can be toggled; EFLAGS is restored.
bool cpu_has_eflag(uint32_t mask);
