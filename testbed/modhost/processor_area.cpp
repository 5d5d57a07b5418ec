// Emulated processors: threads bound to a per-processor area that %fs
// reaches through a thread-local descriptor, as module code expects.
#include <asm/ldt.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "host_internal.h"
#include "modhost.h"

namespace {

constexpr size_t percpu_chunk_size = 1 << 20;
constexpr uint32_t stack_guard_value = 0x5EC0DE4Bu;

// Element i of both arrays belongs to processor i; set_up_areas fills them once, before the first
// binding or allocation.
processor_area areas[modhost_cpu_count];
uint8_t *percpu_chunks[modhost_cpu_count];
// Offsets into every chunk: free ranges (start -> length, never adjacent),
// allocations (start -> length) and the highest end ever allocated.
std::map<size_t, size_t> percpu_free{{0, percpu_chunk_size}};
std::map<size_t, size_t> percpu_taken;
size_t percpu_high_water;
std::once_flag areas_ready;
std::mutex percpu_lock;

// The value -1 asks the kernel to choose a free descriptor; the chosen number is kept so that a
// later binding of this thread reuses it.
thread_local int gdt_entry = -1;
thread_local processor_area *bound;

// All chunks are mapped before the offsets are taken, because each offset is the distance from
// chunk 0. With 32-bit pointers a chunk below chunk 0 still works: 0xF6F00000 - 0xF7000000 gives
// 0xFFF00000, and adding that wraps back to the right address.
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

// Points the calling thread's %fs at the area of the given processor. A thread may call it again
// to move to another processor; an unknown number aborts.
void modhost_bind_cpu(unsigned cpu) {
  if (cpu >= modhost_cpu_count) std::abort();
  std::call_once(areas_ready, set_up_areas);
  install_instruction_emulation();
  user_desc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.entry_number = unsigned(gdt_entry);
  desc.base_addr = unsigned(reinterpret_cast<uintptr_t>(&areas[cpu]));
  // The limit is the last valid offset, hence one less than the size.
  desc.limit = sizeof(processor_area) - 1;
  desc.seg_32bit = 1;
  desc.useable = 1;
  if (syscall(SYS_set_thread_area, &desc) != 0) {
    std::perror("modhost: set_thread_area");
    std::abort();
  }
  gdt_entry = int(desc.entry_number);
  // A selector holds the descriptor index above three low bits; 3 asks for user privilege in the
  // global table, so entry 12 gives 0x63. The load is needed even when the selector is unchanged,
  // because the processor keeps the old base until %fs is loaded again.
  uint16_t selector = uint16_t(desc.entry_number << 3 | 3);
  asm volatile("movw %0, %%fs" : : "r"(selector));
  bound = &areas[cpu];
}

// A thread that never chose a processor becomes processor 0 on first use.
processor_area *current_processor() {
  if (!bound) modhost_bind_cpu(0);
  return bound;
}

unsigned modhost_current_cpu() { return current_processor()->cpu_number; }

// A fresh thread leaves the caller's own binding alone. The join keeps the captured references
// valid and makes the call return only after the work is done.
void modhost_run_on_cpu(unsigned cpu, const std::function<void()> &work) {
  std::thread t([&] {
    modhost_bind_cpu(cpu);
    work();
  });
  t.join();
}

// First fit: registrations come and go for as long as the host runs, so a
// freed area must be found again.
uintptr_t modhost_percpu_alloc(size_t size, size_t align) {
  std::call_once(areas_ready, set_up_areas);
  std::lock_guard<std::mutex> hold(percpu_lock);
  // An alignment that is zero or not a power of two would break the mask below, so it becomes 8.
  if (align == 0 || (align & (align - 1))) align = 8;
  if (size == 0) size = 1;  // every area its own offset
  for (auto range = percpu_free.begin(); range != percpu_free.end(); ++range) {
    const size_t first = range->first, end = first + range->second;
    // Rounds up to the alignment: 10 with alignment 8 becomes 16. The bytes skipped in front and
    // those left behind return to the free map as their own ranges.
    const size_t start = (first + align - 1) & ~(align - 1);
    if (start >= end || size > end - start) continue;
    percpu_free.erase(range);
    if (start > first) percpu_free[first] = start - first;
    if (start + size < end) percpu_free[start + size] = end - (start + size);
    percpu_taken[start] = size;
    percpu_high_water = std::max(percpu_high_water, start + size);
    // Each processor's copy is cleared, since a reused area still holds its former contents.
    for (unsigned i = 0; i < modhost_cpu_count; ++i) std::memset(percpu_chunks[i] + start, 0, size);
    return reinterpret_cast<uintptr_t>(percpu_chunks[0] + start);
  }
  return 0;
}

// Takes the address that modhost_percpu_alloc returned, which lies in chunk 0. Zero is ignored.
void modhost_percpu_free(uintptr_t offset) {
  if (!offset) return;
  std::lock_guard<std::mutex> hold(percpu_lock);
  auto taken = percpu_taken.find(size_t(offset - reinterpret_cast<uintptr_t>(percpu_chunks[0])));
  if (taken == percpu_taken.end()) std::abort();  // not an area of this allocator
  size_t start = taken->first, size = taken->second;
  percpu_taken.erase(taken);
  // Joins the area with free neighbours on both sides, so that free ranges never touch. With 0..16
  // and 48..64 free, freeing 16..48 first grows to 16..64 and then extends the range at 0 to
  // length 64.
  auto after = percpu_free.lower_bound(start);
  if (after != percpu_free.end() && after->first == start + size) {
    size += after->second;
    after = percpu_free.erase(after);
  }
  if (after != percpu_free.begin()) {
    auto before = std::prev(after);
    if (before->first + before->second == start) {
      before->second += size;
      return;
    }
  }
  percpu_free[start] = size;
}

size_t modhost_percpu_high_water() {
  std::lock_guard<std::mutex> hold(percpu_lock);
  return percpu_high_water;
}

// Turns an address in chunk 0 into the same place in the given processor's chunk.
void *modhost_percpu_ptr(uintptr_t offset, unsigned cpu) {
  return reinterpret_cast<void *>(offset + areas[cpu].this_cpu_off);
}

// The return address logged lies in the function whose guard check failed. The call must not
// return, as that function's stack can no longer be relied on.
extern "C" void modhost_stack_chk_fail() {
  host_log(0, "stack-protector: Kernel stack is corrupted in: %p", __builtin_return_address(0));
  std::abort();
}
