// The bare-machine primitives as processor instructions.
#include "machine.h"

// Each primitive wraps a processor instruction or a very short sequence in inline assembly marked
// volatile, so the compiler neither drops nor merges the accesses. They keep no state of their
// own.
void machine_halt() {
  for (;;) asm volatile("hlt");
}

void cpu_pause() { asm volatile("pause"); }

uint8_t port_in8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void port_out8(uint8_t value, uint16_t port) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void port_out16(uint16_t value, uint16_t port) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }

cpuid_result cpuid(uint32_t leaf, uint32_t subleaf) {
  cpuid_result r;
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

uint32_t read_eflags() {
  uint32_t value;
  asm volatile("pushfl; popl %0" : "=r"(value));
  return value;
}

// The memory clobber stops the compiler from moving memory accesses across the flag change.
void write_eflags(uint32_t value) { asm volatile("pushl %0; popfl" : : "r"(value) : "cc", "memory"); }

uint32_t read_cr0() {
  uint32_t value;
  asm volatile("movl %%cr0, %0" : "=r"(value));
  return value;
}

void write_cr0(uint32_t value) { asm volatile("movl %0, %%cr0" : : "r"(value) : "memory"); }

void x87_init() { asm volatile("fninit"); }

// The in-out operand makes the compiler store the caller's preset word first, which survives if
// the instruction writes nothing.
void x87_store_status(uint16_t *status) { asm volatile("fnstsw %0" : "+m"(*status)); }

void x87_store_control(uint16_t *control) { asm volatile("fnstcw %0" : "+m"(*control)); }

uint64_t read_tsc() {
  uint32_t low, high;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  return (uint64_t)high << 32 | low;
}

bool rdrand32(uint32_t *value) {
  bool ok;
  // RDRAND reports success in the carry flag, which setc must save before another instruction
  // changes it.
  asm volatile("rdrand %0; setc %1" : "=r"(*value), "=qm"(ok) : : "cc");
  return ok;
}
