// I/O port regions: a driver claims a range of ports in the body's port
// space before it uses them and gives it back when done.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t resource_size_t;

struct resource {
  resource_size_t start, end;  // end is the last port, inclusive
  const char *name;
  unsigned long flags;
  unsigned long desc;
  resource *parent, *sibling, *child;
};
static_assert(sizeof(resource) == 32);

inline constexpr unsigned long IORESOURCE_IO = 0x100;
inline constexpr unsigned long IORESOURCE_BUSY = 0x80000000;

extern "C" {
extern resource ioport_resource;
// The claimed region, or null when the range leaves the parent or meets
// a region already claimed.
resource *__request_region(resource *parent, resource_size_t start, resource_size_t n, const char *name,
                           int flags);
void __release_region(resource *parent, resource_size_t start, resource_size_t n);
}

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
