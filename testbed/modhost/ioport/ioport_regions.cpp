// The port space [0, 0xFFFF] and the regions claimed in it. Regions do not
// nest here: every claim is a busy range directly below the port space.
#include <cstdio>
#include <memory>
#include <mutex>

#include "host_internal.h"
#include "ioport_host.h"
#include "ioport_services.h"

// Keeps the claimed port ranges and a text record of claims and releases, both under ioport_lock.
// __request_region admits a range only if it overlaps no other, and __release_region takes back
// only a range with the same start and length. Tests get copies of both lists, and
// ioport_service_address finds the services by name.
resource ioport_resource = {0, 0xFFFF, "PCI IO", IORESOURCE_IO, 0, nullptr, nullptr, nullptr};

namespace {

struct claimed {
  resource region;
  std::string name;
};

std::mutex ioport_lock;
std::vector<std::unique_ptr<claimed>> regions;
std::vector<std::string> events;

std::string event(const char *what, resource_size_t start, resource_size_t n) {
  // The longest text, "release 0x" with eight hex digits, "+" and ten decimal digits, is 29
  // characters, so it fits.
  char text[48];
  std::snprintf(text, sizeof text, "%s 0x%x+%u", what, unsigned(start), unsigned(n));
  return text;
}

}  // namespace

extern "C" {

resource *__request_region(resource *parent, resource_size_t start, resource_size_t n, const char *name,
                           int) {
  if (parent != &ioport_resource || n == 0) return nullptr;
  // The end is inclusive: start 0x200 with n 4 ends at 0x203. A zero n was refused above because
  // it would put the end before the start.
  resource_size_t end = start + n - 1;
  // The first test catches a sum that wrapped around.
  if (end < start || start < parent->start || end > parent->end) return nullptr;
  std::lock_guard<std::mutex> hold(ioport_lock);
  // Two ranges overlap when each starts no later than the other ends: 0x200-0x203 collides with a
  // claim starting at 0x203, but not with one at 0x204.
  for (const auto &r : regions)
    if (start <= r->region.end && r->region.start <= end) return nullptr;
  auto c = std::make_unique<claimed>();
  c->name = name ? name : "";
  // The region's name points to the copy in the same heap object, so the caller's string need not
  // outlive the call.
  c->region = {start, end, c->name.c_str(), IORESOURCE_IO | IORESOURCE_BUSY, 0, parent, nullptr, nullptr};
  regions.push_back(std::move(c));
  events.push_back(event("request", start, n));
  return &regions.back()->region;
}

void __release_region(resource *parent, resource_size_t start, resource_size_t n) {
  std::lock_guard<std::mutex> hold(ioport_lock);
  // With any other parent the loop never starts, and the call ends in the warning below.
  for (auto it = regions.begin(); parent == &ioport_resource && it != regions.end(); ++it)
    if ((*it)->region.start == start && (*it)->region.end == start + n - 1) {
      regions.erase(it);
      events.push_back(event("release", start, n));
      return;
    }
  host_log(4, "Trying to free nonexistent resource <0x%08x-0x%08x>", unsigned(start),
           unsigned(start + n - 1));
}

}  // extern "C"

std::vector<ioport_claim> ioport_host_claims() {
  std::lock_guard<std::mutex> hold(ioport_lock);
  std::vector<ioport_claim> out;
  for (const auto &r : regions)
    out.push_back({r->region.start, r->region.end - r->region.start + 1, r->name});
  return out;
}

std::vector<std::string> ioport_host_events() {
  std::lock_guard<std::mutex> hold(ioport_lock);
  return events;
}

void ioport_host_reset() {
  std::lock_guard<std::mutex> hold(ioport_lock);
  // Drops the claims without recording releases; region pointers handed out earlier become
  // invalid.
  regions.clear();
  events.clear();
}

bool ioport_service_address(const std::string &name, uintptr_t &address) {
  static const struct {
    const char *name;
    const void *address;
  } services[] = {
      {"ioport_resource", &ioport_resource},
      {"__request_region", reinterpret_cast<const void *>(__request_region)},
      {"__release_region", reinterpret_cast<const void *>(__release_region)},
  };
  for (const auto &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  return false;
}
