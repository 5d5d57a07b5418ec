// The body's identifier allocator: the lowest free number in a range, bound
// to a pointer. The bindings live in the host, anchored in the record, and
// go away with the last number.
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>

#include "device_class_host.h"
#include "host_internal.h"
#include "kernel/idr.h"
#include "modhost.h"

namespace {

constexpr gfp_t gfp_direct_reclaim = 0x400;  // the allocation may sleep
std::mutex lock;
int fail_alloc;

using bindings = std::map<int, void *>;

// Sleeping with interrupts off is a caller's fault the body reports.
void check_context(gfp_t gfp, const char *what) {
  if ((gfp & gfp_direct_reclaim) && !modhost_irqs_enabled())
    host_log(3, "BUG: sleeping allocation in %s with interrupts off\n", what);
}

}  // namespace

extern "C" void modhost_idr_preload(gfp_t gfp) { check_context(gfp, "idr_preload"); }

extern "C" int modhost_idr_alloc(idr *allocator, void *ptr, int start, int end, gfp_t gfp) {
  check_context(gfp, "idr_alloc");
  if (start < 0) return -EINVAL;
  std::lock_guard<std::mutex> hold(lock);
  if (fail_alloc) {
    int error = fail_alloc;
    fail_alloc = 0;
    return error;
  }
  long long limit = end > 0 ? end : (long long)INT_MAX + 1;
  auto *b = static_cast<bindings *>(allocator->bindings);
  int id = start;
  if (b)
    for (auto it = b->lower_bound(start); it != b->end() && it->first == id; ++it) ++id;
  if (id >= limit) return -ENOSPC;
  if (!b) allocator->bindings = b = new bindings;
  (*b)[id] = ptr;
  return id;
}

extern "C" void *modhost_idr_remove(idr *allocator, unsigned long id) {
  std::lock_guard<std::mutex> hold(lock);
  auto *b = static_cast<bindings *>(allocator->bindings);
  if (!b || id > unsigned(INT_MAX)) return nullptr;
  auto it = b->find(int(id));
  if (it == b->end()) return nullptr;
  void *ptr = it->second;
  b->erase(it);
  if (b->empty()) {
    delete b;
    allocator->bindings = nullptr;
  }
  return ptr;
}

void class_host_fail_idr_alloc(int error) {
  std::lock_guard<std::mutex> hold(lock);
  fail_alloc = error;
}
