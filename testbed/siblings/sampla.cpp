// Test stand-in of the Sampla data-acquisition core: a driver list,
// devices configured and released on a user's request (attach, and detach
// also after a failed attach, as the real core does), subdevice records
// and the I/O region check. It records what drivers ask of it.
#include "ioport/ioport.h"
#include "kernel/device.h"
#include "kernel/errno.h"
#include "kernel/slab.h"
#include "kernel/string.h"
#include "module.h"
#include "sampla_records.h"

// Drivers register onto one linked list; a configure request finds one by name, claims a free
// class-device slot and runs its attach, which can call back for subdevices and I/O regions.
// Release runs the driver's detach before freeing anything, and a failed attach takes the same
// path. The list, the slot flags and the call record are module globals shared by these functions.
MODULE_DESCRIPTION("Sampla core stand-in for tests");

namespace {

sampla_core_record sampla_calls;
sampla_driver *drivers;

constexpr int max_devices = 4;
const char *const device_names[max_devices] = {"sampla0", "sampla1", "sampla2", "sampla3"};
device class_devices[max_devices];
bool device_used[max_devices];

// Private data goes before the array that holds its pointers. When attach failed before allocating
// subdevices, the zeroed count skips the loop and kfree gets a null pointer, which it ignores.
void free_device(sampla_device *dev) {
  for (int i = 0; i < dev->n_subdevices; ++i) kfree(dev->subdevices[i].priv);
  kfree(dev->subdevices);
  for (int i = 0; i < max_devices; ++i)
    if (dev->class_dev == &class_devices[i]) device_used[i] = false;
  kfree(dev);
}

// Detach comes first because the driver may still use its subdevices there; dev is gone on return.
void sampla_release_device(sampla_device *dev) {
  sampla_calls.detach_calls++;
  dev->driver->detach(dev);
  free_device(dev);
}

sampla_device *sampla_configure_device(const char *driver_name, sampla_attach_config *it, int *result) {
  // The limit of ~size_t(0) makes strncmp compare whole names, so a mere prefix does not match.
  const sampla_driver *driver = drivers;
  while (driver && strncmp(driver->driver_name, driver_name, ~size_t(0)) != 0) driver = driver->next;
  int slot = 0;
  while (slot < max_devices && device_used[slot]) ++slot;
  // An unknown driver name and four slots in use both end as -ENODEV.
  if (!driver || slot == max_devices) return *result = -ENODEV, nullptr;
  auto *dev = static_cast<sampla_device *>(kzalloc(sizeof(sampla_device), GFP_KERNEL));
  if (!dev) return *result = -ENOMEM, nullptr;
  // Claimed only after the allocation succeeded, so -ENOMEM leaves no slot taken.
  device_used[slot] = true;
  class_devices[slot].init_name = device_names[slot];
  dev->class_dev = &class_devices[slot];
  dev->driver = driver;
  dev->board_name = driver->driver_name;
  *result = driver->attach(dev, it);
  // Any non-zero value counts as failure, a positive one included.
  if (*result) {
    sampla_release_device(dev);
    return nullptr;
  }
  return dev;
}

}  // namespace

// Keeps the entry points in the file for the tests that call them.
__attribute__((used)) static const void *const sampla_entry_points[] = {
    reinterpret_cast<const void *>(sampla_configure_device),
    reinterpret_cast<const void *>(sampla_release_device)};

extern "C" {

int sampla_driver_register(sampla_driver *driver) {
  // One-shot: the answer is cleared as it is used, so the next registration proceeds normally.
  if (sampla_calls.register_answer) {
    int answer = sampla_calls.register_answer;
    sampla_calls.register_answer = 0;
    return answer;
  }
  for (sampla_driver *d = drivers; d; d = d->next)
    if (d == driver || strncmp(d->driver_name, driver->driver_name, ~size_t(0)) == 0) return -EBUSY;
  driver->next = drivers;
  drivers = driver;
  sampla_calls.registered++;
  return 0;
}
EXPORT_SYMBOL_GPL(sampla_driver_register);

void sampla_driver_unregister(sampla_driver *driver) {
  // Walks the links rather than the nodes, so the head needs no special case; a driver not on the
  // list changes nothing.
  for (sampla_driver **d = &drivers; *d; d = &(*d)->next)
    if (*d == driver) {
      *d = driver->next;
      driver->next = nullptr;
      sampla_calls.registered--;
      return;
    }
}
EXPORT_SYMBOL_GPL(sampla_driver_unregister);

int sampla_alloc_subdevices(sampla_device *dev, int num_subdevices) {
  if (num_subdevices < 1 || dev->subdevices) return -EINVAL;
  auto *s =
      static_cast<sampla_subdevice *>(kcalloc(size_t(num_subdevices), sizeof(sampla_subdevice), GFP_KERNEL));
  if (!s) return -ENOMEM;
  for (int i = 0; i < num_subdevices; ++i) {
    s[i].device = dev;
    s[i].index = i;
  }
  // Attached to the device only once every entry has its owner and index.
  dev->subdevices = s;
  dev->n_subdevices = num_subdevices;
  return 0;
}
EXPORT_SYMBOL_GPL(sampla_alloc_subdevices);

int __sampla_check_request_region(sampla_device *dev, unsigned long start, unsigned long len,
                                  unsigned long minstart, unsigned long maxend, unsigned long align) {
  int result = 0;
  // maxend is inclusive: start 0x300 with len 8 ends at 0x307. A sum below start means the range
  // wrapped around, and align 0 skips the alignment test.
  if (len == 0 || start < minstart || start + len - 1 < start || start + len - 1 > maxend ||
      (align && start % align)) {
    dev_err(dev->class_dev, "invalid I/O region (%#lx,%lu)\n", start, len);
    result = -EINVAL;
  } else if (!request_region(start, len, dev->board_name)) {
    dev_err(dev->class_dev, "I/O port conflict (%#lx,%lu)\n", start, len);
    result = -EIO;
  }
  if (sampla_calls.checks < sampla_max_recorded)
    sampla_calls.check[sampla_calls.checks] = {start, len, minstart, maxend, align, result};
  // Counts on past the array's end, so the total stays true when later checks are no longer
  // stored.
  sampla_calls.checks++;
  return result;
}
EXPORT_SYMBOL_GPL(__sampla_check_request_region);

}  // extern "C"

static int __init sampla_init() { return 0; }
static void __exit sampla_exit() {}

module_init(sampla_init);
module_exit(sampla_exit);
