// The fake firmware's runtime services: variables by name and vendor GUID.
#include <string.h>

#include "fake_internal.h"

namespace fake_uefi {
namespace {

struct stored_variable {
  std::u16string name;
  efi_guid vendor;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

// Pointers from find() point into this vector, so a push_back or erase makes them stale.
std::vector<stored_variable> variables;

std::u16string name_of(const efi_char16 *name) {
  std::u16string s;
  while (*name) s += char16_t(*name++);
  return s;
}

stored_variable *find(const std::u16string &name, const efi_guid &vendor) {
  for (auto &v : variables)
    if (v.name == name && efi_guid_equal(v.vendor, vendor)) return &v;
  return nullptr;
}

efi_status EFIAPI get_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                               efi_uintn *size, void *data) {
  efi_status status;
  // An injected fault comes before the argument checks, so it wins even over a null name.
  if (detail::faulted(service::get_variable, &status)) return status;
  if (!name || !vendor || !size) return EFI_INVALID_PARAMETER;
  stored_variable *v = find(name_of(name), *vendor);
  if (!v) return EFI_NOT_FOUND;
  // Written before the size check, so a caller probing with a small buffer still learns the
  // attributes.
  if (attributes) *attributes = v->attributes;
  // With 10 bytes stored and *size 4, *size becomes 10 and data stays untouched; the caller can
  // retry with that size.
  if (*size < v->data.size()) {
    *size = efi_uintn(v->data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = efi_uintn(v->data.size());
  if (!v->data.empty()) memcpy(data, v->data.data(), v->data.size());
  return EFI_SUCCESS;
}

efi_status EFIAPI set_variable_service(const efi_char16 *name, const efi_guid *vendor, uint32_t attributes,
                                       efi_uintn size, const void *data) {
  efi_status status;
  if (detail::faulted(service::set_variable, &status)) return status;
  if (!name || !vendor) return EFI_INVALID_PARAMETER;
  std::u16string n = name_of(name);
  stored_variable *v = find(n, *vendor);
  // Zero size or zero attributes means delete, and deleting an absent variable is an error.
  if (size == 0 || attributes == 0) {
    if (!v) return EFI_NOT_FOUND;
    // The pointer's distance from the start of the vector gives the iterator that erase needs.
    variables.erase(variables.begin() + (v - variables.data()));
    return EFI_SUCCESS;
  }
  auto *bytes = static_cast<const uint8_t *>(data);
  set_variable(n, *vendor, attributes, std::vector<uint8_t>(bytes, bytes + size));
  return EFI_SUCCESS;
}

}  // namespace

namespace detail {

void reset_runtime() { variables.clear(); }

void install_runtime_services(efi_runtime_services *rt) {
  rt->GetVariable = get_variable;
  rt->SetVariable = set_variable_service;
}

}  // namespace detail

// Tests may call this directly, where no injected fault applies. Unlike the service, it stores
// empty data or zero attributes instead of deleting.
void set_variable(const std::u16string &name, const efi_guid &vendor, uint32_t attributes,
                  const std::vector<uint8_t> &data) {
  if (stored_variable *v = find(name, vendor)) {
    v->attributes = attributes;
    v->data = data;
  } else {
    variables.push_back({name, vendor, attributes, data});
  }
}

bool has_variable(const std::u16string &name, const efi_guid &vendor) {
  return find(name, vendor) != nullptr;
}

// Returns a copy, which later writes do not change. An absent variable and an empty one look alike
// here; has_variable tells them apart.
std::vector<uint8_t> variable(const std::u16string &name, const efi_guid &vendor) {
  stored_variable *v = find(name, vendor);
  return v ? v->data : std::vector<uint8_t>{};
}

}  // namespace fake_uefi
