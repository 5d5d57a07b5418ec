// The body's allocator: counts live blocks for leak checks and fails on
// request so tests reach modules' out-of-memory paths.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "modhost.h"

namespace {

constexpr unsigned gfp_zero = 0x100;
std::mutex lock;
std::unordered_map<const void *, size_t> live;
long fail_countdown = -1;
size_t failures;

}  // namespace

extern "C" void *modhost_kmalloc(size_t size, unsigned flags) {
  std::lock_guard<std::mutex> hold(lock);
  if (fail_countdown == 0) {
    fail_countdown = -1;
    ++failures;
    return nullptr;
  }
  if (fail_countdown > 0) --fail_countdown;
  void *p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  if (flags & gfp_zero) std::memset(p, 0, size);
  live[p] = size;
  return p;
}

extern "C" void modhost_kfree(const void *p) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(lock);
  auto it = live.find(p);
  // A pointer the body never handed out is a module fault: stop here.
  if (it == live.end()) std::abort();
  live.erase(it);
  std::free(const_cast<void *>(p));
}

size_t modhost_mem_live() {
  std::lock_guard<std::mutex> hold(lock);
  return live.size();
}

void modhost_mem_fail_after(long count) {
  std::lock_guard<std::mutex> hold(lock);
  fail_countdown = count;
}

size_t modhost_mem_block_size(const void *p) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = live.find(p);
  return it == live.end() ? 0 : it->second;
}

size_t modhost_mem_failures() {
  std::lock_guard<std::mutex> hold(lock);
  return failures;
}
