// Device-tree match entries. The body matches a device's compatible text
// against them; modules fill only the compatible text and the data.
#pragma once

#include <stddef.h>

struct of_device_id {
  char name[32];
  char type[32];
  char compatible[128];
  const void *data;
};
static_assert(sizeof(of_device_id) == 196);
static_assert(offsetof(of_device_id, compatible) == 64);
static_assert(offsetof(of_device_id, data) == 192);
