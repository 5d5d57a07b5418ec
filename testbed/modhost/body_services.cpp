// Where each exported service of the body lives in the host. Names are the
// export names of the body's table; the host's own functions carry a
// modhost_ prefix so they never stand in for the C library's.
#include <cstddef>
#include <cstring>
#include <string>

#include "bus_services.h"
#include "class_services.h"
#include "crypto_services.h"
#include "host_internal.h"
#include "i2c_internal.h"
#include "ioport_services.h"
#include "net_services.h"
#include "platform_services.h"

extern "C" {
// Most of these are declared void() whatever their real signature, since only their addresses are
// taken and C linkage matches by name alone. Do not call them through these declarations:
// modhost_kmalloc, for one, really takes a size and flags.
void modhost_fentry();
void modhost_return_thunk();
// An indirect-branch thunk finds its target in the register its name ends with, so each register
// needs its own symbol.
void modhost_indirect_thunk_eax();
void modhost_indirect_thunk_ebx();
void modhost_indirect_thunk_ecx();
void modhost_indirect_thunk_edx();
void modhost_indirect_thunk_esi();
void modhost_indirect_thunk_edi();
void modhost_indirect_thunk_ebp();
// Reached when a function finds its stack guard changed. The guard itself is exported as the
// offset of stack_guard in the per-processor area.
void modhost_stack_chk_fail();
int modhost_printk(const char *fmt, ...);
void modhost_dynamic_pr_debug();
// Declared as an array so that the name itself yields the address; the element type does not
// matter to the table.
extern const char modhost_param_ops_int[];
void modhost_param_set_int();
void modhost_param_get_int();
// Serves two export names, __kmalloc and __kmalloc_large_noprof, so blocks from either one are
// counted as live and can go to modhost_kfree.
void modhost_kmalloc();
void modhost_kfree();
// Data, not a function: the table exports the address of the word, and a module reads the current
// count through it.
extern volatile unsigned long modhost_jiffies_word;
void modhost_ktime_get();
void modhost_msleep();
void modhost_usleep_range_state();
void modhost_udelay();
void modhost_ndelay();
// Exported under _raw_ names, because spin_lock and its relatives are inline wrappers in the
// kernel headers and a module links to what they call.
void modhost_spin_lock();
void modhost_spin_unlock();
void modhost_spin_lock_irqsave();
void modhost_spin_unlock_irqrestore();
void modhost_mutex_lock();
void modhost_mutex_unlock();
void modhost_dev_name();
void modhost_dev_err();
void modhost_dev_warn();
void modhost_dev_notice();
void modhost_dev_info();
}

namespace {

// Pairs an export name with the value a module's reference to it resolves to: a function, a data
// object or an AREA_FIELD offset.
struct body_service {
  const char *name;
  const void *address;
};

// Offsets into the per-processor area stand where addresses would.
#define AREA_FIELD(field) reinterpret_cast<const void *>(offsetof(processor_area, field))

// Searched from the top, so the first of two equal names would win. The memory functions go
// straight to the C library, with casts that pin the exact signature whose address is taken.
const body_service services[] = {
    {"__fentry__", reinterpret_cast<const void *>(modhost_fentry)},
    {"__x86_return_thunk", reinterpret_cast<const void *>(modhost_return_thunk)},
    {"__x86_indirect_thunk_eax", reinterpret_cast<const void *>(modhost_indirect_thunk_eax)},
    {"__x86_indirect_thunk_ebx", reinterpret_cast<const void *>(modhost_indirect_thunk_ebx)},
    {"__x86_indirect_thunk_ecx", reinterpret_cast<const void *>(modhost_indirect_thunk_ecx)},
    {"__x86_indirect_thunk_edx", reinterpret_cast<const void *>(modhost_indirect_thunk_edx)},
    {"__x86_indirect_thunk_esi", reinterpret_cast<const void *>(modhost_indirect_thunk_esi)},
    {"__x86_indirect_thunk_edi", reinterpret_cast<const void *>(modhost_indirect_thunk_edi)},
    {"__x86_indirect_thunk_ebp", reinterpret_cast<const void *>(modhost_indirect_thunk_ebp)},
    {"__ref_stack_chk_guard", AREA_FIELD(stack_guard)},
    {"cpu_number", AREA_FIELD(cpu_number)},
    {"this_cpu_off", AREA_FIELD(this_cpu_off)},
    {"__stack_chk_fail", reinterpret_cast<const void *>(modhost_stack_chk_fail)},
    {"_printk", reinterpret_cast<const void *>(modhost_printk)},
    {"__dynamic_pr_debug", reinterpret_cast<const void *>(modhost_dynamic_pr_debug)},
    {"param_ops_int", modhost_param_ops_int},
    {"param_set_int", reinterpret_cast<const void *>(modhost_param_set_int)},
    {"param_get_int", reinterpret_cast<const void *>(modhost_param_get_int)},
    {"__kmalloc", reinterpret_cast<const void *>(modhost_kmalloc)},
    {"__kmalloc_large_noprof", reinterpret_cast<const void *>(modhost_kmalloc)},
    {"kfree", reinterpret_cast<const void *>(modhost_kfree)},
    {"jiffies", const_cast<const unsigned long *>(&modhost_jiffies_word)},
    {"ktime_get", reinterpret_cast<const void *>(modhost_ktime_get)},
    {"msleep", reinterpret_cast<const void *>(modhost_msleep)},
    {"usleep_range_state", reinterpret_cast<const void *>(modhost_usleep_range_state)},
    {"__udelay", reinterpret_cast<const void *>(modhost_udelay)},
    {"__ndelay", reinterpret_cast<const void *>(modhost_ndelay)},
    {"_raw_spin_lock", reinterpret_cast<const void *>(modhost_spin_lock)},
    {"_raw_spin_unlock", reinterpret_cast<const void *>(modhost_spin_unlock)},
    {"_raw_spin_lock_irqsave", reinterpret_cast<const void *>(modhost_spin_lock_irqsave)},
    {"_raw_spin_unlock_irqrestore", reinterpret_cast<const void *>(modhost_spin_unlock_irqrestore)},
    {"mutex_lock", reinterpret_cast<const void *>(modhost_mutex_lock)},
    {"mutex_unlock", reinterpret_cast<const void *>(modhost_mutex_unlock)},
    {"dev_name", reinterpret_cast<const void *>(modhost_dev_name)},
    {"_dev_err", reinterpret_cast<const void *>(modhost_dev_err)},
    {"_dev_warn", reinterpret_cast<const void *>(modhost_dev_warn)},
    {"_dev_notice", reinterpret_cast<const void *>(modhost_dev_notice)},
    {"_dev_info", reinterpret_cast<const void *>(modhost_dev_info)},
    {"memcpy",
     reinterpret_cast<const void *>(static_cast<void *(*)(void *, const void *, size_t)>(std::memcpy))},
    {"memset", reinterpret_cast<const void *>(static_cast<void *(*)(void *, int, size_t)>(std::memset))},
    {"memcmp",
     reinterpret_cast<const void *>(static_cast<int (*)(const void *, const void *, size_t)>(std::memcmp))},
};

}  // namespace

// Resolves an export name to the value to link against. Success is the return value alone: an
// AREA_FIELD entry is an offset, which can be small or even 0, so address must not be tested for
// null.
bool body_service_address(const std::string &name, uintptr_t &address) {
  // The comma expression stores the address and then returns true; a miss in this table leaves
  // address as it was.
  for (const body_service &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  // The other tables are asked in this order until one knows the name, so an entry above hides a
  // later one of the same name. False means that none has it.
  return net_service_address(name, address) || i2c_service_address(name, address) ||
         bus_service_address(name, address) || class_service_address(name, address) ||
         crypto_service_address(name, address) || ioport_service_address(name, address) ||
         platform_service_address(name, address);
}
