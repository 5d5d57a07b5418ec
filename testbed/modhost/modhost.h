// The module host: a 32-bit process that plays the kernel body for modules.
// Tests and tools load module files, call what they export and drive the
// device models through this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct loaded_module;
class trusted_keys;

// Loading and unloading (all return 0 or a negative error number).
trusted_keys &modhost_trusted_keys();
void modhost_set_enforce_signatures(bool enforce);
int modhost_load(const std::vector<uint8_t> &file, const std::string &params = "");
int modhost_load_file(const std::string &path, const std::string &params = "");
// Every step of a load up to the module's initialisation, then nothing of
// it stays: what a load would refuse, without running module code.
int modhost_check_load(const std::vector<uint8_t> &file, const std::string &params = "");
int modhost_unload(const std::string &name);
void modhost_unload_all();
bool modhost_module_loaded(const std::string &name);
bool modhost_module_verified(const std::string &name);
size_t modhost_loaded_count();
size_t modhost_mapped_bytes();  // module memory still mapped
// Address of an export of the body or of a loaded module, or null.
void *modhost_symbol(const std::string &name);
// Address of a symbol of a loaded module, exported or not (tests read
// module state through it), or null.
void *modhost_module_symbol(const std::string &module, const std::string &name);
// Switches on the dynamic-debug prints of a module whose format contains
// the text; returns how many.
int modhost_dyndbg_enable(const std::string &module, const std::string &format_part);

// Kernel log capture.
struct log_record {
  int level;  // 0-7; 4 when the message gives none
  std::string text;
};
std::vector<log_record> modhost_log();
void modhost_log_clear();
bool modhost_log_contains(const std::string &text);
void modhost_log_echo(bool on);  // also write every message to stderr
// Called with the format of each _printk message before its arguments are
// read, so a test can hold a printing module there; null: none.
void modhost_log_before_format(std::function<void(const char *fmt)> hook);

// Virtual clock: only the host moves it; delays of modules advance it.
uint64_t modhost_clock_ns();
void modhost_clock_advance(uint64_t ns);
unsigned long modhost_jiffies();
// Busy waits of modules, kept while recording is on (switching it on
// starts an empty record, switching it off keeps it): start time, length,
// and whether local interrupts were enabled during the wait.
struct busy_wait_record {
  uint64_t start_ns, ns;
  bool irqs_enabled;
};
void modhost_record_busy_waits(bool on);
std::vector<busy_wait_record> modhost_busy_waits();

// Body memory: live allocations and failure injection.
size_t modhost_mem_live();                     // allocations not yet freed
void modhost_mem_fail_after(long count);       // the allocation after count more fails; −1: never
size_t modhost_mem_failures();                 // allocations failed on purpose so far
size_t modhost_mem_block_size(const void *p);  // size asked for a live block; 0 for none

// Processors: each thread that runs module code is bound to one.
constexpr unsigned modhost_cpu_count = 4;
void modhost_bind_cpu(unsigned cpu);
unsigned modhost_current_cpu();
void modhost_run_on_cpu(unsigned cpu, const std::function<void()> &work);
// Per-processor memory: the value is an offset usable from every
// processor's area (0: none left); modhost_percpu_ptr gives one
// processor's copy. The high-water mark is the most of each processor's
// area ever in use.
uintptr_t modhost_percpu_alloc(size_t size, size_t align);
void modhost_percpu_free(uintptr_t offset);
size_t modhost_percpu_high_water();
void *modhost_percpu_ptr(uintptr_t offset, unsigned cpu);

// Interrupt flag of the current processor as module code sees it.
bool modhost_irqs_enabled();
void modhost_set_irqs_enabled(bool on);

// Port devices: models own port ranges; module text's in/out reach them.
struct port_device {
  std::function<uint32_t(uint16_t port, int width)> read;
  std::function<void(uint16_t port, int width, uint32_t value)> write;
};
int modhost_register_ports(uint16_t first, uint16_t count, port_device device);
void modhost_unregister_ports(uint16_t first);
