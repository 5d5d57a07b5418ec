// The crypto layer's registry of synchronous compression algorithms. A
// driver name names one algorithm only; the algorithm name may be shared,
// and a lookup by it takes the highest priority.
#include <cstring>
#include <mutex>
#include <vector>

#include "crypto_host.h"
#include "crypto_services.h"
#include "host_internal.h"
#include "kernel/errno.h"

namespace {

// Holds bare pointers to records that callers own, in registration order and behind one mutex.
// Registration validates and appends, unregistration drops the pointer, and a lookup scans the
// list, so a record must stay alive while it is listed. The lock covers the scan only; nothing
// pins a found algorithm once the lookup has returned. The address lookup at the end serves the
// two registration functions by export name.
std::mutex crypto_lock;
std::vector<scomp_alg *> algorithms;

bool named(const char *field, const std::string &name) {
  // The length test comes first: a field without a NUL inside its array matches nothing and is not
  // compared past its end.
  return strnlen(field, CRYPTO_MAX_ALG_NAME) < CRYPTO_MAX_ALG_NAME && name == field;
}

}  // namespace

extern "C" {

int crypto_register_scomp(scomp_alg *alg) {
  crypto_alg &base = alg->base;
  if (!alg->compress || !alg->decompress || strnlen(base.cra_name, CRYPTO_MAX_ALG_NAME) == 0 ||
      strnlen(base.cra_name, CRYPTO_MAX_ALG_NAME) == CRYPTO_MAX_ALG_NAME ||
      strnlen(base.cra_driver_name, CRYPTO_MAX_ALG_NAME) == CRYPTO_MAX_ALG_NAME)
    return -EINVAL;
  std::lock_guard<std::mutex> hold(crypto_lock);
  // An empty driver name skips the duplicate check, but the same record is still refused twice.
  for (scomp_alg *a : algorithms)
    if (a == alg || (base.cra_driver_name[0] && named(a->base.cra_driver_name, base.cra_driver_name)))
      return -EEXIST;
  base.cra_refcnt = 1;
  algorithms.push_back(alg);
  return 0;
}

void crypto_unregister_scomp(scomp_alg *alg) {
  std::lock_guard<std::mutex> hold(crypto_lock);
  for (auto it = algorithms.begin(); it != algorithms.end(); ++it)
    if (*it == alg) {
      algorithms.erase(it);
      alg->base.cra_refcnt = 0;
      return;
    }
  host_log(4, "crypto: unregistering an algorithm that is not registered");
}

}  // extern "C"

scomp_alg *crypto_host_find_scomp(const std::string &name) {
  std::lock_guard<std::mutex> hold(crypto_lock);
  scomp_alg *best = nullptr;
  for (scomp_alg *a : algorithms) {
    if (named(a->base.cra_driver_name, name)) return a;
    // The strict comparison keeps the earliest of equals: priorities 100, 300, 300 give the second
    // entry.
    if (named(a->base.cra_name, name) && (!best || a->base.cra_priority > best->base.cra_priority)) best = a;
  }
  return best;
}

size_t crypto_host_scomp_count() {
  std::lock_guard<std::mutex> hold(crypto_lock);
  return algorithms.size();
}

void crypto_host_reset() {
  std::lock_guard<std::mutex> hold(crypto_lock);
  algorithms.clear();
}

// clang-format off
#define SERVICE(fn) {#fn, reinterpret_cast<const void *>(fn)}
// clang-format on

bool crypto_service_address(const std::string &name, uintptr_t &address) {
  static const struct {
    const char *name;
    const void *address;
  } services[] = {SERVICE(crypto_register_scomp), SERVICE(crypto_unregister_scomp)};
  for (const auto &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  return false;
}
