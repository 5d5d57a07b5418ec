// Runtime power management of a device.
#pragma once

#include "kernel/device.h"

// Switches a device's runtime power management on and off; the inline wrappers fix the flags, so
// an idle request passes RPM_ASYNC.
inline constexpr int RPM_ASYNC = 0x01;

extern "C" {
void pm_runtime_enable(device *dev);
int __pm_runtime_idle(device *dev, int rpmflags);
void __pm_runtime_disable(device *dev, bool check_resume);
}

static inline int pm_request_idle(device *dev) { return __pm_runtime_idle(dev, RPM_ASYNC); }
static inline void pm_runtime_disable(device *dev) { __pm_runtime_disable(dev, true); }
