// What the host's parts share with each other but not with their users.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Appends one message to the kernel log (level 0-7).
void host_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void host_vlog(int level, const char *prefix, const char *fmt, va_list args);

// Per-processor area, reached through %fs; the body exports the offsets.
struct processor_area {
  uint32_t self;          // the area's own address; keeps offset 0 unexported
  uint32_t this_cpu_off;  // this processor's per-processor copy minus the first one's
  uint32_t cpu_number;
  uint32_t stack_guard;   // __ref_stack_chk_guard
  uint32_t irqs_enabled;  // the virtual interrupt flag
  uint32_t reserved[12];
};
processor_area *current_processor();  // binds the thread to processor 0 when unbound

// Address ranges of loaded module text, read by the fault handler; false
// when the fixed table is full.
bool text_range_add(uintptr_t start, size_t size);
void text_range_remove(uintptr_t start);
bool in_module_text(uintptr_t address);
void install_instruction_emulation();

// Address (or per-processor offset) of one of the body's own services by
// export name; false when the host has none.
bool body_service_address(const std::string &name, uintptr_t &address);
