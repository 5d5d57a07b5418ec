// Bare-machine primitives: processor instructions the decompressor needs.
// The protected-mode part has them in machine.target.cpp; host tests get
// scriptable stand-ins.
#pragma once
#include <stdint.h>

// The halt instruction in an endless loop; interrupts stay as they are.
[[noreturn]] void machine_halt();

// Spin-wait hint between two polls of a device.
void cpu_pause();

// One port instruction each.
uint8_t port_in8(uint16_t port);
void port_out8(uint8_t value, uint16_t port);
void port_out16(uint16_t value, uint16_t port);

// Processor identification and features.
struct cpuid_result {
  uint32_t eax, ebx, ecx, edx;
};
cpuid_result cpuid(uint32_t leaf, uint32_t subleaf);
uint32_t read_eflags();
void write_eflags(uint32_t value);
uint32_t read_cr0();
void write_cr0(uint32_t value);
// FNINIT, FNSTSW and FNSTCW. Without a coprocessor the stores write nothing,
// so the caller presets the words.
void x87_init();
void x87_store_status(uint16_t *status);
void x87_store_control(uint16_t *control);
uint64_t read_tsc();
// One RDRAND attempt; false when the processor had no value ready.
bool rdrand32(uint32_t *value);
