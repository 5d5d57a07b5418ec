// What the Sampla stand-ins record of the calls they receive, and the
// answers tests set for them; tests reach each record and the core's
// device entry points by name through the module host.
#pragma once

#include <stdint.h>

#include "sampla/sampla.h"

inline constexpr int sampla_max_recorded = 40;

struct sampla_region_check {
  unsigned long start, len, minstart, maxend, align;
  int result;
};

// sampla: "sampla_calls".
struct sampla_core_record {
  int register_answer;  // non-zero: the next registration fails with it
  int registered;       // drivers on the list
  int detach_calls;
  int checks;
  sampla_region_check check[sampla_max_recorded];
};

// sampla_ppidio: "ppidio_lib_calls".
struct sampla_ppidio_record {
  unsigned long fail_base;  // set-up of this base fails with fail_result
  int fail_result;
  int inits;
  unsigned long init_base[sampla_max_recorded];
};

// The core's entry points for a user (local functions of sampla):
// configuring a device with a driver by name, and releasing it.
typedef sampla_device *(*sampla_configure_fn)(const char *driver_name, sampla_attach_config *it, int *result);
typedef void (*sampla_release_fn)(sampla_device *dev);
