// ACPI as modules see it: match entries, the ACPI device behind a firmware
// node, integer device properties and device-specific methods (_DSM).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"
#include "kernel/slab.h"

struct acpi_device_id {
  char id[16];
  uintptr_t driver_data;
  uint32_t cls;
  uint32_t cls_msk;
};
static_assert(sizeof(acpi_device_id) == 28);
static_assert(offsetof(acpi_device_id, driver_data) == 16);

// A firmware node; the body tells ACPI nodes from others by their kind.
struct fwnode_handle {
  uint32_t kind;
  fwnode_handle *secondary;
};

typedef void *acpi_handle;

struct acpi_device {
  fwnode_handle fwnode;
  acpi_handle handle;  // the firmware's object, null when it has none
  char hid[16];
  device dev;
};

// Object types, in ACPI's numbering.
enum acpi_object_type : uint32_t {
  ACPI_TYPE_ANY = 0,
  ACPI_TYPE_INTEGER = 1,
  ACPI_TYPE_STRING = 2,
  ACPI_TYPE_BUFFER = 3,
  ACPI_TYPE_PACKAGE = 4,
};

union acpi_object {
  acpi_object_type type;
  struct {
    acpi_object_type type;
    uint64_t value;
  } integer;
  struct {
    acpi_object_type type;
    uint32_t length;
    char *pointer;
  } string;
  struct {
    acpi_object_type type;
    uint32_t length;
    uint8_t *pointer;
  } buffer;
  struct {
    acpi_object_type type;
    uint32_t count;
    acpi_object *elements;
  } package;
};
static_assert(offsetof(acpi_object, integer.value) == 4);

struct guid_t {
  uint8_t b[16];
};

extern "C" {
bool is_acpi_device_node(const fwnode_handle *fwnode);
// The property's object stays the body's; 0 when the device has the
// property with a value of the type asked for.
int acpi_dev_get_property(const acpi_device *adev, const char *name, acpi_object_type type,
                          const acpi_object **obj);
bool acpi_check_dsm(acpi_handle handle, const guid_t *guid, uint64_t rev, uint64_t funcs);
// The result is the caller's, freed with ACPI_FREE; null when the method
// fails or returns nothing.
acpi_object *acpi_evaluate_dsm(acpi_handle handle, const guid_t *guid, uint64_t rev, uint64_t func,
                               acpi_object *argv4);
}

#define ACPI_FREE(p) kfree(p)

static inline acpi_device *to_acpi_device_node(fwnode_handle *fwnode) {
  return is_acpi_device_node(fwnode) ? reinterpret_cast<acpi_device *>(reinterpret_cast<char *>(fwnode) -
                                                                       offsetof(acpi_device, fwnode))
                                     : nullptr;
}
static inline acpi_device *ACPI_COMPANION(const device *dev) { return to_acpi_device_node(dev->fwnode); }
static inline acpi_handle ACPI_HANDLE(const device *dev) {
  acpi_device *adev = ACPI_COMPANION(dev);
  return adev ? adev->handle : nullptr;
}
