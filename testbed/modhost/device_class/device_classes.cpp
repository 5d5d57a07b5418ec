// The body's device classes: classes by name, their devices, and each
// device's attribute files taken from the class's default groups. A file
// access holds the device active; removal waits for running handlers, so
// none runs after device_unregister returns.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "device_class_host.h"
#include "host_internal.h"
#include "kernel/device_class.h"
#include "kernel/err.h"

namespace {

// Keeps a tree of classes, devices and files under one table lock. A file access copies a
// reference out of the tree, drops that lock, and then calls the module's handler under the
// device's own lock. The shared pointer in the reference keeps the device record alive even if it
// is unregistered meanwhile. Modules hold pointers to records embedded in the tree, which are
// mapped back to their entries by address.
struct class_file {
  const device_attribute *text = nullptr;
  const bin_attribute *bin = nullptr;
  size_t size = 0;
};

struct class_device {
  device dev{};
  std::string name;
  std::map<std::string, class_file> files;
  std::shared_mutex active;  // shared while a handler runs
  // Set under the exclusive side of active and read under the shared side, so the table lock is
  // not needed for it.
  bool removed = false;
};

struct class_entry {
  device_class record{};
  std::string name;
  std::map<std::string, std::shared_ptr<class_device>> devices;
};

std::mutex table_lock;
// Entries are held by pointer because modules keep the address of the record inside; it must not
// move when the map changes.
std::map<std::string, std::unique_ptr<class_entry>> classes;
// Zero means no failure is pending. Guarded by table_lock and cleared by the call that reports it.
int fail_class_create, fail_device_create;

// The caller holds table_lock. Only addresses are compared, so an unknown pointer gives null
// without being dereferenced.
class_entry *entry_of(const device_class *cls) {
  for (auto &[name, entry] : classes)
    if (&entry->record == cls) return entry.get();
  return nullptr;
}

void add_group_files(class_device &cdev, const attribute_group &group) {
  // The group lists the embedded attribute, and the cast back relies on it being the first member
  // of device_attribute.
  for (attribute **a = group.attrs; a && *a; ++a)
    cdev.files[(*a)->name].text = reinterpret_cast<const device_attribute *>(*a);
  int index = 0;
  for (const bin_attribute *const *b = group.bin_attrs; b && *b; ++b, ++index) {
    class_file &f = cdev.files[(*b)->attr.name];
    f.bin = *b;
    // The size is fixed here for the life of the device. The callback runs with table_lock held,
    // so it must not call anything that takes that lock. The index restarts at 0 for each group.
    f.size = group.bin_size ? group.bin_size(&cdev.dev, *b, index) : (*b)->size;
  }
}

struct file_ref {
  std::shared_ptr<class_device> device;
  class_file file;
};

// Splits "<class>/<device>/<file>" and finds the file.
bool find_file(const std::string &path, file_ref &out) {
  // The first and last slash bound the device name: "misc/dev0/mode" has them at 4 and 9, so the
  // device is the 4 characters from 5. A single slash makes both positions equal and is refused.
  size_t a = path.find('/'), b = path.rfind('/');
  if (a == std::string::npos || a == b) return false;
  std::lock_guard<std::mutex> hold(table_lock);
  auto cls = classes.find(path.substr(0, a));
  if (cls == classes.end()) return false;
  auto dev = cls->second->devices.find(path.substr(a + 1, b - a - 1));
  if (dev == cls->second->devices.end()) return false;
  auto file = dev->second->files.find(path.substr(b + 1));
  if (file == dev->second->files.end()) return false;
  out = {dev->second, file->second};
  return true;
}

// Runs a handler while the device is held active; -ENODEV once removed.
template <typename Call>
long with_active(class_device &cdev, Call call) {
  // The shared side lets several handlers run at once. The flag is tested after locking, so a
  // caller that found the file just before removal gets the error instead of running the handler.
  std::shared_lock<std::shared_mutex> hold(cdev.active);
  if (cdev.removed) return -ENODEV;
  return call();
}

}  // namespace

extern "C" device_class *modhost_class_create(const char *name) {
  std::lock_guard<std::mutex> hold(table_lock);
  if (fail_class_create) {
    int error = fail_class_create;
    fail_class_create = 0;
    return static_cast<device_class *>(ERR_PTR(error));
  }
  if (classes.count(name)) return static_cast<device_class *>(ERR_PTR(-EEXIST));
  auto entry = std::make_unique<class_entry>();
  entry->name = name;
  // Points into the entry's own string, which stays put when the owning pointer is moved into the
  // map.
  entry->record.name = entry->name.c_str();
  device_class *cls = &entry->record;
  classes[name] = std::move(entry);
  return cls;
}

extern "C" void modhost_class_destroy(const device_class *cls) {
  std::unique_ptr<class_entry> gone;
  {
    std::lock_guard<std::mutex> hold(table_lock);
    class_entry *entry = entry_of(cls);
    if (!entry) return;
    // Ownership leaves the map first, so the entry's name is still valid for the erase and the
    // destruction happens after the lock is released.
    gone = std::move(classes[entry->name]);
    classes.erase(entry->name);
  }
  if (!gone->devices.empty())
    host_log(4, "class %s destroyed with %zu devices left\n", gone->name.c_str(), gone->devices.size());
}

extern "C" device *modhost_device_create(const device_class *cls, device *parent, uint32_t, void *drvdata,
                                         const char *fmt, ...) {
  char name[64];
  va_list args;
  va_start(args, fmt);
  // Names are cut to 63 characters, and the duplicate check below sees the cut name.
  std::vsnprintf(name, sizeof name, fmt, args);
  va_end(args);

  std::lock_guard<std::mutex> hold(table_lock);
  if (fail_device_create) {
    int error = fail_device_create;
    fail_device_create = 0;
    return static_cast<device *>(ERR_PTR(error));
  }
  class_entry *entry = entry_of(cls);
  if (!entry) return static_cast<device *>(ERR_PTR(-EINVAL));
  if (entry->devices.count(name)) return static_cast<device *>(ERR_PTR(-EEXIST));
  auto cdev = std::make_shared<class_device>();
  cdev->name = name;
  cdev->dev.parent = parent;
  cdev->dev.init_name = cdev->name.c_str();
  cdev->dev.driver_data = drvdata;
  // Runs after the parent and driver data are set, since a size callback receives this device. The
  // device enters the table only once its files are complete.
  for (const attribute_group **g = cls->dev_groups; g && *g; ++g) add_group_files(*cdev, **g);
  entry->devices[name] = cdev;
  return &cdev->dev;
}

extern "C" void modhost_device_unregister(device *dev) {
  std::shared_ptr<class_device> cdev;
  {
    std::lock_guard<std::mutex> hold(table_lock);
    for (auto &[name, entry] : classes)
      for (auto it = entry->devices.begin(); it != entry->devices.end(); ++it)
        if (&it->second->dev == dev) {
          cdev = it->second;
          entry->devices.erase(it);
          break;
        }
  }
  if (!cdev) {
    host_log(3, "device_unregister: unknown device\n");
    return;
  }
  // Taken after table_lock is released, so running handlers can still use the table while this
  // waits. A handler must not unregister its own device, as it would wait for itself.
  std::unique_lock<std::shared_mutex> wait_for_handlers(cdev->active);
  cdev->removed = true;
}

bool class_registered(const std::string &name) {
  std::lock_guard<std::mutex> hold(table_lock);
  return classes.count(name) != 0;
}

std::vector<std::string> class_device_names(const std::string &cls) {
  std::lock_guard<std::mutex> hold(table_lock);
  std::vector<std::string> out;
  auto it = classes.find(cls);
  if (it != classes.end())
    for (auto &[name, dev] : it->second->devices) out.push_back(name);
  return out;
}

std::vector<std::string> class_file_names(const std::string &cls, const std::string &device) {
  std::lock_guard<std::mutex> hold(table_lock);
  std::vector<std::string> out;
  auto it = classes.find(cls);
  if (it == classes.end()) return out;
  auto dev = it->second->devices.find(device);
  if (dev != it->second->devices.end())
    for (auto &[name, file] : dev->second->files) out.push_back(name);
  return out;
}

int class_file_mode(const std::string &path) {
  file_ref ref;
  if (!find_file(path, ref)) return -ENOENT;
  // Where a text and a byte-stream attribute share a name, the mode comes from the text one, while
  // the size below comes from the byte stream.
  return ref.file.text ? ref.file.text->attr.mode : ref.file.bin->attr.mode;
}

long long class_file_size(const std::string &path) {
  file_ref ref;
  if (!find_file(path, ref)) return -ENOENT;
  return ref.file.bin ? (long long)ref.file.size : (long long)PAGE_SIZE;
}

long class_file_read(const std::string &path, std::string &out) {
  file_ref ref;
  if (!find_file(path, ref) || !ref.file.text) return -ENOENT;
  const device_attribute *attr = ref.file.text;
  if (!(attr->attr.mode & 0444) || !attr->show) return -EACCES;
  std::vector<char> page(PAGE_SIZE, 0);
  long n = with_active(*ref.device, [&] {
    return long(attr->show(&ref.device->dev, const_cast<device_attribute *>(attr), page.data()));
  });
  if (n > long(PAGE_SIZE)) {
    host_log(3, "%s: show wrote %ld bytes past its page\n", path.c_str(), n);
    return -EFAULT;
  }
  // A handler's error leaves the text empty and is itself the result.
  out = n > 0 ? std::string(page.data(), size_t(n)) : std::string();
  return n;
}

long class_file_write(const std::string &path, const std::string &text) {
  file_ref ref;
  if (!find_file(path, ref) || !ref.file.text) return -ENOENT;
  const device_attribute *attr = ref.file.text;
  if (!(attr->attr.mode & 0222) || !attr->store) return -EACCES;
  // Keeps the last byte of the zeroed page as the NUL: with a 4096-byte page, 5000 characters are
  // cut to 4095.
  size_t count = std::min(text.size(), PAGE_SIZE - 1);
  std::vector<char> page(PAGE_SIZE, 0);
  std::memcpy(page.data(), text.data(), count);
  return with_active(*ref.device, [&] {
    return long(attr->store(&ref.device->dev, const_cast<device_attribute *>(attr), page.data(), count));
  });
}

long class_file_read_at(const std::string &path, long long offset, size_t count, std::vector<uint8_t> &out) {
  file_ref ref;
  if (!find_file(path, ref) || !ref.file.bin) return -ENOENT;
  const bin_attribute *attr = ref.file.bin;
  if (!(attr->attr.mode & 0444) || !attr->read) return -EACCES;
  if (offset < 0) return -EINVAL;
  // The offset is not compared with the listed size; the handler decides what lies past the end.
  // Its result is checked against this reduced count, not the one asked for.
  count = std::min(count, PAGE_SIZE);
  std::vector<char> page(PAGE_SIZE, 0);
  long n = with_active(*ref.device, [&] {
    return long(attr->read(nullptr, &ref.device->dev, attr, page.data(), offset, count));
  });
  if (n > long(count)) {
    host_log(3, "%s: read gave %ld bytes for %zu asked\n", path.c_str(), n, count);
    return -EFAULT;
  }
  out.assign(page.begin(), page.begin() + (n > 0 ? n : 0));
  return n;
}

long class_file_write_at(const std::string &path, long long offset, const std::vector<uint8_t> &data) {
  file_ref ref;
  if (!find_file(path, ref) || !ref.file.bin) return -ENOENT;
  const bin_attribute *attr = ref.file.bin;
  if (!(attr->attr.mode & 0222) || !attr->write) return -EACCES;
  if (offset < 0) return -EINVAL;
  size_t count = std::min(data.size(), PAGE_SIZE);
  std::vector<char> page(PAGE_SIZE, 0);
  std::copy_n(data.begin(), count, page.begin());
  return with_active(*ref.device, [&] {
    return long(attr->write(nullptr, &ref.device->dev, attr, page.data(), offset, count));
  });
}

void class_host_fail_class_create(int error) {
  std::lock_guard<std::mutex> hold(table_lock);
  fail_class_create = error;
}

void class_host_fail_device_create(int error) {
  std::lock_guard<std::mutex> hold(table_lock);
  fail_device_create = error;
}

void class_host_reset() {
  {
    std::lock_guard<std::mutex> hold(table_lock);
    fail_class_create = fail_device_create = 0;
  }
  // Called with table_lock released, because the allocator's setting has its own lock and the two
  // need not nest.
  class_host_fail_idr_alloc(0);
}
