// ACPI devices, their properties and _DSM methods. Objects handed to a
// caller are one body allocation each (the object with its buffer), so
// ACPI_FREE releases them whole and leak counts see them.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "acpi_host.h"
#include "kernel/errno.h"

// Allocating here enters the objects in the body's live-block table, and modhost_kfree aborts on a
// pointer that is not in it.
extern "C" void *modhost_kmalloc(size_t size, unsigned flags);

namespace {

constexpr uint32_t acpi_node_kind = 0x41435049;  // "ACPI"
// Needs only to differ from acpi_node_kind, the one value is_acpi_device_node accepts.
constexpr uint32_t other_node_kind = 0x4F544852;

// One device with what tests configured and what callers did to it. It must stay at one address:
// callers hold &adev, the handle points at handle_word, and string properties point into info.
struct host_acpi {
  acpi_device adev{};
  acpi_device_info info;
  std::map<std::string, acpi_object> property_objects;
  int handle_word = 0;  // what the handle points at
  unsigned evaluations = 0;
  acpi_dsm_call last_call;
};

// Guards devices and their contents; the lookup helpers below expect the caller to hold it.
// acpi_evaluate_dsm allocates under it, so the order is this lock first, then the allocator's.
std::recursive_mutex acpi_lock;
std::vector<std::unique_ptr<host_acpi>> devices;
fwnode_handle other_node = {other_node_kind, nullptr};

// The pointer is compared and not dereferenced, so null or an unregistered device gives null.
host_acpi *device_of(const acpi_device *adev) {
  for (auto &d : devices)
    if (&d->adev == adev) return d.get();
  return nullptr;
}

host_acpi *device_of_handle(acpi_handle handle) {
  // Devices added without a handle store null, so without this check a null handle would match the
  // first of them.
  if (!handle) return nullptr;
  for (auto &d : devices)
    if (d->adev.handle == handle) return d.get();
  return nullptr;
}

const acpi_dsm_interface *interface_of(host_acpi *d, const guid_t *guid, uint64_t rev) {
  if (!d || !guid) return nullptr;
  // The length is explicit because GUID bytes may include zeros, which would end a C string early.
  auto it = d->info.dsm.find(std::string(reinterpret_cast<const char *>(guid->b), sizeof guid->b));
  // An interface answers for its own revision and lower ones: with revision 2, a request for 1 or
  // 2 succeeds and one for 3 finds nothing.
  if (it == d->info.dsm.end() || it->second.revision < rev) return nullptr;
  return &it->second;
}

// The answer's type must be set; acpi_evaluate_dsm checks that first. The caller owns the result.
acpi_object *new_object(const acpi_dsm_answer &answer) {
  size_t extra = *answer.type == ACPI_TYPE_BUFFER ? answer.bytes.size() : 0;
  // 0x100 is the allocator's zeroing flag, so fields not set below read as zero. A 4-byte buffer
  // answer takes sizeof(acpi_object) + 4 bytes, with its data starting at obj + 1.
  auto *obj = static_cast<acpi_object *>(modhost_kmalloc(sizeof(acpi_object) + extra, 0x100));
  if (!obj) return nullptr;
  obj->type = *answer.type;
  if (*answer.type == ACPI_TYPE_BUFFER) {
    obj->buffer.length = uint32_t(extra);
    obj->buffer.pointer = reinterpret_cast<uint8_t *>(obj + 1);
    std::memcpy(obj->buffer.pointer, answer.bytes.data(), extra);
  } else if (*answer.type == ACPI_TYPE_INTEGER) {
    obj->integer.value = answer.integer;
  }
  return obj;
}

}  // namespace

extern "C" {

bool is_acpi_device_node(const fwnode_handle *fwnode) { return fwnode && fwnode->kind == acpi_node_kind; }

// Hands out an object the device keeps: the caller must not free it, and it lasts until the device
// is removed. A missing property gives -EINVAL, one of another type -EPROTO; a null obj just tests
// for presence.
int acpi_dev_get_property(const acpi_device *adev, const char *name, acpi_object_type type,
                          const acpi_object **obj) {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  host_acpi *d = device_of(adev);
  if (!d || !name) return -EINVAL;
  auto it = d->property_objects.find(name);
  if (it == d->property_objects.end()) return -EINVAL;
  if (type != ACPI_TYPE_ANY && it->second.type != type) return -EPROTO;
  if (obj) *obj = &it->second;
  return 0;
}

bool acpi_check_dsm(acpi_handle handle, const guid_t *guid, uint64_t rev, uint64_t funcs) {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  const acpi_dsm_interface *dsm = interface_of(device_of_handle(handle), guid, rev);
  // Without bit 0 no function counts as offered. With functions 0x7, a query for 0x6 succeeds, but
  // 0xA fails because bit 3 is missing.
  if (!dsm || !funcs || !(dsm->functions & 1)) return false;
  return (dsm->functions & funcs) == funcs;
}

acpi_object *acpi_evaluate_dsm(acpi_handle handle, const guid_t *guid, uint64_t rev, uint64_t func,
                               acpi_object *args) {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  host_acpi *d = device_of_handle(handle);
  // Recorded before the lookup, so tests also see calls with an unknown GUID, revision or
  // function. The function mask is not consulted; only answers decides the result.
  if (d) {
    d->evaluations++;
    d->last_call = {
        guid ? std::string(reinterpret_cast<const char *>(guid->b), sizeof guid->b) : std::string(), rev,
        func, args != nullptr};
  }
  const acpi_dsm_interface *dsm = interface_of(d, guid, rev);
  if (!dsm) return nullptr;
  auto it = dsm->answers.find(func);
  if (it == dsm->answers.end() || !it->second.type) return nullptr;
  // Null here means the allocation failed, which a caller cannot tell from a function without an
  // answer.
  return new_object(it->second);
}

}  // extern "C"

acpi_device *acpi_host_add_device(const acpi_device_info &info) {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  auto d = std::make_unique<host_acpi>();
  d->info = info;
  d->adev.fwnode.kind = acpi_node_kind;
  d->adev.handle = info.has_handle ? &d->handle_word : nullptr;
  // adev starts zeroed and the last byte is never written, so a long hid is cut but stays
  // terminated.
  std::strncpy(d->adev.hid, info.hid.c_str(), sizeof d->adev.hid - 1);
  // Walks the device's own copy of the info, because string objects keep pointers into its text
  // and the caller's info may go away.
  for (auto &[name, value] : d->info.properties) {
    acpi_object obj{};
    obj.type = value.type;
    if (value.type == ACPI_TYPE_INTEGER) {
      obj.integer.value = value.integer;
    } else if (value.type == ACPI_TYPE_STRING) {
      obj.string.length = uint32_t(value.text.size());
      obj.string.pointer = const_cast<char *>(value.text.c_str());
    }
    d->property_objects[name] = obj;
  }
  devices.push_back(std::move(d));
  return &devices.back()->adev;
}

void acpi_host_remove_device(acpi_device *adev) {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  for (auto it = devices.begin(); it != devices.end(); ++it)
    if (&(*it)->adev == adev) {
      devices.erase(it);
      return;
    }
}

fwnode_handle *acpi_host_other_node() { return &other_node; }

unsigned acpi_host_dsm_evaluations(const acpi_device *adev) {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  host_acpi *d = device_of(adev);
  return d ? d->evaluations : 0;
}

acpi_dsm_call acpi_host_last_dsm_call(const acpi_device *adev) {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  host_acpi *d = device_of(adev);
  return d ? d->last_call : acpi_dsm_call{};
}

// Device pointers, handles and property objects end here; objects from acpi_evaluate_dsm are
// separate allocations and still need freeing.
void acpi_host_reset() {
  std::lock_guard<std::recursive_mutex> hold(acpi_lock);
  devices.clear();
}
