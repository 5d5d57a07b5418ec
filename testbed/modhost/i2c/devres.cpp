// Device-managed memory: each device keeps the blocks allocated for it
// and the body frees them, newest first, when the driver lets go of it.
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host_internal.h"
#include "i2c_internal.h"
#include "kernel/devres.h"

extern "C" void *modhost_kmalloc(size_t size, unsigned flags);
extern "C" void modhost_kfree(const void *p);
extern "C" const char *modhost_dev_name(const device *dev);

namespace {

std::mutex devres_lock;
std::map<const device *, std::vector<void *>> managed;

}  // namespace

void devres_release_all(device *dev) {
  std::vector<void *> blocks;
  {
    std::lock_guard<std::mutex> hold(devres_lock);
    auto it = managed.find(dev);
    if (it == managed.end()) return;
    // The list is detached under the lock and freed after it is released, so the lock is not held
    // across modhost_kfree().
    blocks.swap(it->second);
    managed.erase(it);
  }
  for (size_t i = blocks.size(); i-- > 0;) modhost_kfree(blocks[i]);
}

extern "C" {

void *devm_kmalloc(device *dev, size_t size, gfp_t gfp) {
  void *p = modhost_kmalloc(size, gfp);
  // A failed allocation is not recorded, so the lists hold only real blocks.
  if (!p) return nullptr;
  std::lock_guard<std::mutex> hold(devres_lock);
  managed[dev].push_back(p);
  return p;
}

void *devm_kmemdup(device *dev, const void *src, size_t len, gfp_t gfp) {
  void *p = devm_kmalloc(dev, len, gfp);
  if (p) std::memcpy(p, src, len);
  return p;
}

void devm_kfree(device *dev, const void *p) {
  {
    std::lock_guard<std::mutex> hold(devres_lock);
    auto it = managed.find(dev);
    if (it == managed.end()) return;
    auto &blocks = it->second;
    auto b = blocks.begin();
    while (b != blocks.end() && *b != p) ++b;
    if (b == blocks.end()) return;  // not this device's
    // Taken off the list before it is freed; otherwise devres_release_all() would free it a second
    // time. A pointer that is not on the list is left alone.
    blocks.erase(b);
  }
  modhost_kfree(p);
}

int dev_err_probe(const device *dev, int err, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string prefix = std::string(modhost_dev_name(dev)) + ": ";
  host_vlog(3, prefix.c_str(), fmt, args);
  va_end(args);
  // Hands the error back unchanged, so a caller can log and return it in one statement.
  return err;
}

}  // extern "C"
