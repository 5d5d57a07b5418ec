// Device-managed resources: freed by the body when the device's driver
// goes away or its probe fails. And the message helper of failing probes.
#pragma once

#include <stddef.h>

#include "kernel/device.h"
#include "kernel/slab.h"

extern "C" {
void *devm_kmalloc(device *dev, size_t size, gfp_t gfp);
void *devm_kmemdup(device *dev, const void *src, size_t len, gfp_t gfp);
void devm_kfree(device *dev, const void *p);
// Logs the message at error level against the device; returns err.
int dev_err_probe(const device *dev, int err, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
}
