// Runtime power management: the enable depth and the idle requests of each
// device. No device model here suspends, so an idle request is only noted.
#include <map>
#include <mutex>

#include "kernel/errno.h"
#include "kernel/pm_runtime.h"
#include "runtime_pm_host.h"

namespace {

std::mutex pm_lock;
std::map<const device *, runtime_pm_state> states;

}  // namespace

extern "C" {

void pm_runtime_enable(device *dev) {
  std::lock_guard<std::mutex> hold(pm_lock);
  runtime_pm_state &s = states[dev];
  if (s.disable_depth > 0) --s.disable_depth;
}

int __pm_runtime_idle(device *dev, int rpmflags) {
  std::lock_guard<std::mutex> hold(pm_lock);
  runtime_pm_state &s = states[dev];
  s.idle_requests++;
  s.idle_flags = rpmflags;
  return s.enabled() ? 0 : -EAGAIN;
}

void __pm_runtime_disable(device *dev, bool check_resume) {
  std::lock_guard<std::mutex> hold(pm_lock);
  runtime_pm_state &s = states[dev];
  s.disable_depth++;
  s.disable_check_resume = check_resume;
}

}  // extern "C"

runtime_pm_state runtime_pm_host_state(const device *dev) {
  std::lock_guard<std::mutex> hold(pm_lock);
  auto it = states.find(dev);
  return it == states.end() ? runtime_pm_state{} : it->second;
}

void runtime_pm_host_reset() {
  std::lock_guard<std::mutex> hold(pm_lock);
  states.clear();
}
