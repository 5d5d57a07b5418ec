// Runtime power management as tests see it, per device.
#pragma once

#include "kernel/device.h"

struct runtime_pm_state {
  int disable_depth = 1;  // a device starts with runtime PM off
  unsigned idle_requests = 0;
  int idle_flags = 0;                 // of the last idle request
  bool disable_check_resume = false;  // of the last disable
  bool enabled() const { return disable_depth == 0; }
};

runtime_pm_state runtime_pm_host_state(const device *dev);
void runtime_pm_host_reset();
