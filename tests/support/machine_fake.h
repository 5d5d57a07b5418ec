// Scriptable stand-ins for the bare-machine primitives.
#pragma once
#include <stdint.h>

#include <functional>
#include <vector>

namespace machine_fake {

// Runs the scenario; true when it reached machine_halt(), which then
// returns control here instead of halting.
bool runs_to_halt(const std::function<void()> &scenario);

extern unsigned cpu_pause_count;

}  // namespace machine_fake

// The fake I/O-port space behind port_in8, port_out8 and port_out16:
// records every access; a port reads the value set for it, else 0xFF (an
// empty bus).
namespace port_fake {

enum access_kind : char { in8 = 'i', out8 = 'o', out16 = 'w' };

struct access {
  access_kind kind;
  uint16_t port;
  uint16_t value;
  bool operator==(const access &) const = default;
};

void reset();
void set_input(uint16_t port, uint8_t value);
// Successive reads of the port return the values in turn, then repeat the last.
void set_inputs(uint16_t port, std::vector<uint8_t> values);
const std::vector<access> &log();
// The values written to one port, in order.
std::vector<uint16_t> writes_to(uint16_t port);
// How many times the port was read.
unsigned reads_of(uint16_t port);

}  // namespace port_fake

// The fake processor behind cpuid, EFLAGS, CR0, the x87 unit, the
// time-stamp counter and RDRAND. reset() gives a processor with no CPUID
// (EFLAGS bits cannot be toggled), no coprocessor, CR0 = 0, counter 0 and
// RDRAND always failing.
namespace cpu_fake {

void reset();
// Leaves not set read as all zeros.
void set_leaf(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);
extern unsigned cpuid_calls;
extern uint32_t eflags;
extern uint32_t eflags_toggleable;  // bits that a write can change
extern uint32_t cr0;
extern std::vector<uint32_t> cr0_writes;
// A present coprocessor reads back status 0 and control 0x037F after FNINIT.
extern bool x87_present;
extern unsigned x87_inits;
extern uint64_t tsc;
// Successive RDRAND attempts take these in turn: a value or a failure.
struct rdrand_answer {
  bool ok;
  uint32_t value;
};
extern std::vector<rdrand_answer> rdrand_answers;
extern unsigned rdrand_calls;

}  // namespace cpu_fake
