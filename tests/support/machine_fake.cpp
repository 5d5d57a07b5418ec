// Host stand-ins for the bare-machine primitives.
#include "machine_fake.h"

#include <setjmp.h>

#include <cstdlib>
#include <map>

#include "machine.h"

namespace {
// Implements the machine primitives on top of plain variables that tests script beforehand and
// inspect afterwards. Port reads draw on queued inputs, and both reads and writes join one log;
// the processor calls read or change the cpu_fake state. A halt jumps back to the innermost
// runs_to_halt, whose jump buffer this pointer holds. The state outlives a test, so
// port_fake::reset() and cpu_fake::reset() must each run before a test that relies on it.
jmp_buf *halt_target;
}

namespace machine_fake {

unsigned cpu_pause_count;

bool runs_to_halt(const std::function<void()> &scenario) {
  jmp_buf here;
  // Keeping the previous target lets calls nest; restoring it below also stops a later halt from
  // jumping into a frame that has returned.
  jmp_buf *outer = halt_target;
  halt_target = &here;
  // setjmp gives 0 on the direct call and 1 when machine_halt jumps back, so the scenario runs
  // once. The jump runs no destructors, so a halting scenario must not depend on them.
  bool halted = setjmp(here) != 0;
  if (!halted) scenario();
  halt_target = outer;
  return halted;
}

}  // namespace machine_fake

void machine_halt() {
  // A halt outside runs_to_halt is a test fault: stop loudly.
  if (!halt_target) std::abort();
  longjmp(*halt_target, 1);
}

void cpu_pause() { ++machine_fake::cpu_pause_count; }

namespace port_fake {
namespace {
std::vector<access> accesses;
std::map<uint16_t, std::vector<uint8_t>> inputs;
// Index of the next value for each port; it stops at the list's length, which marks the list as
// used up.
std::map<uint16_t, size_t> next_input;

uint8_t read(uint16_t port) {
  auto it = inputs.find(port);
  uint8_t value = 0xFF;
  if (it != inputs.end() && !it->second.empty()) {
    size_t &i = next_input[port];
    // Past the end the last value repeats: inputs 1, 2 read as 1, 2, 2.
    value = it->second[i < it->second.size() ? i : it->second.size() - 1];
    if (i < it->second.size()) ++i;
  }
  // Logging reads along with writes lets a test check their relative order.
  accesses.push_back({in8, port, value});
  return value;
}
}  // namespace

void reset() {
  accesses.clear();
  inputs.clear();
  next_input.clear();
  machine_fake::cpu_pause_count = 0;
}

void set_input(uint16_t port, uint8_t value) { set_inputs(port, {value}); }

void set_inputs(uint16_t port, std::vector<uint8_t> values) {
  inputs[port] = std::move(values);
  // A new list starts from its first value, however far the old one was read.
  next_input[port] = 0;
}

const std::vector<access> &log() { return accesses; }

// Merges 8-bit and 16-bit writes; use log() where the width matters.
std::vector<uint16_t> writes_to(uint16_t port) {
  std::vector<uint16_t> values;
  for (const access &a : accesses)
    if (a.port == port && a.kind != in8) values.push_back(a.value);
  return values;
}

unsigned reads_of(uint16_t port) {
  unsigned n = 0;
  for (const access &a : accesses) n += a.port == port && a.kind == in8;
  return n;
}

}  // namespace port_fake

uint8_t port_in8(uint16_t port) { return port_fake::read(port); }

void port_out8(uint8_t value, uint16_t port) {
  port_fake::accesses.push_back({port_fake::out8, port, value});
}

void port_out16(uint16_t value, uint16_t port) {
  port_fake::accesses.push_back({port_fake::out16, port, value});
}

namespace cpu_fake {
namespace {
std::map<std::pair<uint32_t, uint32_t>, cpuid_result> leaves;
bool x87_initialised;
}  // namespace

unsigned cpuid_calls;
uint32_t eflags;
uint32_t eflags_toggleable;
uint32_t cr0;
std::vector<uint32_t> cr0_writes;
bool x87_present;
unsigned x87_inits;
uint64_t tsc;
std::vector<rdrand_answer> rdrand_answers;
unsigned rdrand_calls;

void reset() {
  leaves.clear();
  x87_initialised = false;
  cpuid_calls = 0;
  // Bit 1 of EFLAGS is always set on x86.
  eflags = 0x2;
  eflags_toggleable = 0;
  cr0 = 0;
  cr0_writes.clear();
  x87_present = false;
  x87_inits = 0;
  tsc = 0;
  rdrand_answers.clear();
  rdrand_calls = 0;
}

void set_leaf(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
  leaves[{leaf, subleaf}] = {eax, ebx, ecx, edx};
}

}  // namespace cpu_fake

cpuid_result cpuid(uint32_t leaf, uint32_t subleaf) {
  ++cpu_fake::cpuid_calls;
  auto it = cpu_fake::leaves.find({leaf, subleaf});
  // The call is counted even when the leaf is unknown.
  return it == cpu_fake::leaves.end() ? cpuid_result{} : it->second;
}

uint32_t read_eflags() { return cpu_fake::eflags; }

// Bits outside the mask keep their old value: with 0x2 held and mask 0x200000, writing 0x200000
// gives 0x200002.
void write_eflags(uint32_t value) {
  cpu_fake::eflags =
      (cpu_fake::eflags & ~cpu_fake::eflags_toggleable) | (value & cpu_fake::eflags_toggleable);
}

uint32_t read_cr0() { return cpu_fake::cr0; }

void write_cr0(uint32_t value) {
  cpu_fake::cr0 = value;
  cpu_fake::cr0_writes.push_back(value);
}

// Without a coprocessor the attempt is counted but the unit stays uninitialised.
void x87_init() {
  ++cpu_fake::x87_inits;
  cpu_fake::x87_initialised = cpu_fake::x87_present;
}

void x87_store_status(uint16_t *status) {
  // Otherwise the caller's variable keeps its old content, which is how a probe notices that
  // nothing answered.
  if (cpu_fake::x87_initialised) *status = 0;
}

void x87_store_control(uint16_t *control) {
  if (cpu_fake::x87_initialised) *control = 0x037F;
}

uint64_t read_tsc() { return cpu_fake::tsc; }

bool rdrand32(uint32_t *value) {
  // Failed attempts also count and use up an answer; once the list runs out, every further attempt
  // fails and leaves *value alone.
  unsigned i = cpu_fake::rdrand_calls++;
  if (i >= cpu_fake::rdrand_answers.size() || !cpu_fake::rdrand_answers[i].ok) return false;
  *value = cpu_fake::rdrand_answers[i].value;
  return true;
}
