// Reset of a Dell DW5826e WWAN card through the platform firmware: the
// "PALC0001" device's _DSM function 1 resets the card, and every write to
// the bound device's "wwan_reset" file calls it once.
#include "acpi/acpi.h"
#include "kernel/device.h"
#include "kernel/device_class.h"
#include "kernel/errno.h"
#include "module.h"
#include "platform_bus/platform_device.h"

// 5a1a4bba-8006-487e-be0a-acf5d8fdfe59
static const guid_t palc_dsm_guid = {
    {0xBA, 0x4B, 0x1A, 0x5A, 0x06, 0x80, 0x7E, 0x48, 0xBE, 0x0A, 0xAC, 0xF5, 0xD8, 0xFD, 0xFE, 0x59}};

// The same revision and function number go to the support check in palc_probe and to the call in
// wwan_reset_store, so what probe has checked is what a write later calls.
constexpr uint64_t palc_dsm_revision = 1;
constexpr uint64_t palc_dsm_reset = 1;

// The written text does not matter: any write is one reset.
static ssize_t wwan_reset_store(device *dev, device_attribute *, const char *, size_t count) {
  // The object that comes back belongs to this function, so both paths past the null check free
  // it.
  acpi_object *obj =
      acpi_evaluate_dsm(ACPI_HANDLE(dev), &palc_dsm_guid, palc_dsm_revision, palc_dsm_reset, nullptr);
  if (!obj) {
    dev_err(dev, "Failed to evaluate _DSM\n");
    return -EIO;
  }
  // The type has to be read and printed before ACPI_FREE, since the object is gone afterwards.
  if (obj->type != ACPI_TYPE_BUFFER) {
    dev_err(dev, "Unexpected _DSM return type: %d\n", obj->type);
    ACPI_FREE(obj);
    return -EINVAL;
  }
  ACPI_FREE(obj);
  // Claiming the whole count matters: after a short write, callers commonly write the rest, and
  // that would be a second reset.
  return ssize_t(count);
}

// Mode 0200 lets only the owner write, and there is no show function because there is nothing to
// read.
static DEVICE_ATTR(wwan_reset, 0200, nullptr, wwan_reset_store);

static attribute *palc_attrs[] = {&dev_attr_wwan_reset.attr, nullptr};
static const attribute_group palc_group = {nullptr, palc_attrs, nullptr, nullptr};
static const attribute_group *palc_groups[] = {&palc_group, nullptr};

static int palc_probe(platform_device *pdev) {
  acpi_device *adev = ACPI_COMPANION(&pdev->dev);
  if (!adev || !adev->handle) return -ENODEV;
  // The last argument is a bit mask of functions: 1 << 1 = 0x2 asks for function 1. Refusing here
  // keeps the file from appearing, as the driver core adds dev_groups after a successful probe.
  if (!acpi_check_dsm(adev->handle, &palc_dsm_guid, palc_dsm_revision, 1ull << palc_dsm_reset))
    return -ENODEV;
  return 0;
}

static const acpi_device_id palc_acpi_ids[] = {
    {"PALC0001", 0, 0, 0},
    {},
};
MODULE_DEVICE_TABLE(acpi, palc_acpi_ids);

static platform_driver palc_driver = {
    .probe = palc_probe,
    .driver =
        {
            .name = "modemkick",
            .acpi_match_table = palc_acpi_ids,
            .dev_groups = palc_groups,
        },
};

static int __init palc_driver_init(void) {
  return __platform_driver_register(&palc_driver, THIS_MODULE, "modemkick");
}
module_init(palc_driver_init);

static void __exit palc_driver_exit(void) { platform_driver_unregister(&palc_driver); }
module_exit(palc_driver_exit);

MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
MODULE_DESCRIPTION("Reset driver for the Dell DW5826e WWAN card");
