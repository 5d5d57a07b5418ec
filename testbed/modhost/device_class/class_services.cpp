// Where the exported services of classes, attribute files, identifier
// allocation, text formatting, interrupt-masking locks and scaled busy
// waits live, by export name.
#include "class_services.h"

extern "C" {
// Maps export names to handler addresses by a linear scan of a constant table. The handlers are
// declared without their real parameters because only their addresses are taken here, and C
// linkage lets the linker match them by name alone. A new service needs both a declaration and a
// table row.
void modhost_class_create();
void modhost_class_destroy();
void modhost_device_create();
void modhost_device_unregister();
void modhost_idr_preload();
void modhost_idr_alloc();
void modhost_idr_remove();
void modhost_sprintf();
void modhost_sscanf();
void modhost_sized_strscpy();
void modhost_strnlen();
void modhost_spin_lock_irq();
void modhost_spin_unlock_irq();
void modhost_mutex_init_generic();
void modhost_const_udelay();
}

namespace {

struct class_service {
  const char *name;
  // Merely a carrier for the address: a call has to go through the handler's real signature.
  void (*address)();
};

const class_service services[] = {
    {"class_create", modhost_class_create},
    {"class_destroy", modhost_class_destroy},
    {"device_create", modhost_device_create},
    {"device_unregister", modhost_device_unregister},
    {"idr_preload", modhost_idr_preload},
    {"idr_alloc", modhost_idr_alloc},
    {"idr_remove", modhost_idr_remove},
    {"sprintf", modhost_sprintf},
    {"sscanf", modhost_sscanf},
    {"sized_strscpy", modhost_sized_strscpy},
    {"strnlen", modhost_strnlen},
    {"_raw_spin_lock_irq", modhost_spin_lock_irq},
    {"_raw_spin_unlock_irq", modhost_spin_unlock_irq},
    {"mutex_init_generic", modhost_mutex_init_generic},
    {"__const_udelay", modhost_const_udelay},
};

}  // namespace

bool class_service_address(const std::string &name, uintptr_t &address) {
  for (const class_service &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  // On a miss the caller's address is left untouched.
  return false;
}
