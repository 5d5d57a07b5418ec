// Emulated processors: threads bound to a per-processor area that %fs
// reaches through a thread-local descriptor, as module code expects.
#include <asm/ldt.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host_internal.h"
#include "modhost.h"

namespace {

constexpr size_t percpu_chunk_size = 1 << 20;
constexpr uint32_t stack_guard_value = 0x5EC0DE4Bu;

processor_area areas[modhost_cpu_count];
uint8_t *percpu_chunks[modhost_cpu_count];
size_t percpu_used;
std::once_flag areas_ready;
std::mutex percpu_lock;

thread_local int gdt_entry = -1;
thread_local processor_area *bound;

void set_up_areas() {
  for (unsigned i = 0; i < modhost_cpu_count; ++i) {
    void *chunk =
        mmap(nullptr, percpu_chunk_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) std::abort();
    percpu_chunks[i] = static_cast<uint8_t *>(chunk);
  }
  for (unsigned i = 0; i < modhost_cpu_count; ++i) {
    areas[i] = processor_area{};
    areas[i].self = uint32_t(reinterpret_cast<uintptr_t>(&areas[i]));
    areas[i].this_cpu_off = uint32_t(percpu_chunks[i] - percpu_chunks[0]);
    areas[i].cpu_number = i;
    areas[i].stack_guard = stack_guard_value;
    areas[i].irqs_enabled = 1;
  }
}

}  // namespace

void modhost_bind_cpu(unsigned cpu) {
  if (cpu >= modhost_cpu_count) std::abort();
  std::call_once(areas_ready, set_up_areas);
  install_instruction_emulation();
  user_desc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.entry_number = unsigned(gdt_entry);
  desc.base_addr = unsigned(reinterpret_cast<uintptr_t>(&areas[cpu]));
  desc.limit = sizeof(processor_area) - 1;
  desc.seg_32bit = 1;
  desc.useable = 1;
  if (syscall(SYS_set_thread_area, &desc) != 0) {
    std::perror("modhost: set_thread_area");
    std::abort();
  }
  gdt_entry = int(desc.entry_number);
  uint16_t selector = uint16_t(desc.entry_number << 3 | 3);
  asm volatile("movw %0, %%fs" : : "r"(selector));
  bound = &areas[cpu];
}

processor_area *current_processor() {
  if (!bound) modhost_bind_cpu(0);
  return bound;
}

unsigned modhost_current_cpu() { return current_processor()->cpu_number; }

void modhost_run_on_cpu(unsigned cpu, const std::function<void()> &work) {
  std::thread t([&] {
    modhost_bind_cpu(cpu);
    work();
  });
  t.join();
}

uintptr_t modhost_percpu_alloc(size_t size, size_t align) {
  std::call_once(areas_ready, set_up_areas);
  std::lock_guard<std::mutex> hold(percpu_lock);
  if (align == 0 || (align & (align - 1))) align = 8;
  size_t start = (percpu_used + align - 1) & ~(align - 1);
  if (start > percpu_chunk_size || size > percpu_chunk_size - start) return 0;
  percpu_used = start + size;
  for (unsigned i = 0; i < modhost_cpu_count; ++i) std::memset(percpu_chunks[i] + start, 0, size);
  return reinterpret_cast<uintptr_t>(percpu_chunks[0] + start);
}

void *modhost_percpu_ptr(uintptr_t offset, unsigned cpu) {
  return reinterpret_cast<void *>(offset + areas[cpu].this_cpu_off);
}

extern "C" void modhost_stack_chk_fail() {
  host_log(0, "stack-protector: Kernel stack is corrupted in: %p", __builtin_return_address(0));
  std::abort();
}
