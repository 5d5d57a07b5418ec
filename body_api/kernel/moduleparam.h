// Operations of module parameters.
#pragma once

#include "module_records.h"

// Converts a parameter between text and its stored value through set and get handlers; the int
// pair declared below fits these slots.
struct kernel_param_ops {
  unsigned int flags;
  int (*set)(const char *value, const kernel_param *kp);
  int (*get)(char *buffer, const kernel_param *kp);
  void (*free)(void *arg);
};
static_assert(sizeof(kernel_param_ops) == 16);

extern "C" int param_set_int(const char *value, const kernel_param *kp);
extern "C" int param_get_int(char *buffer, const kernel_param *kp);
