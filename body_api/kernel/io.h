// Port I/O, one access per instruction.
#pragma once

#include <stdint.h>

// Issues x86 IN and OUT instructions for byte, word and doubleword ports; volatile keeps the
// compiler from dropping a read whose value goes unused.
static inline uint8_t inb(uint16_t port) {
  uint8_t v;
  // Nd lets a constant port up to 255 sit in the instruction; others go through DX.
  asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}
static inline uint16_t inw(uint16_t port) {
  uint16_t v;
  asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
  return v;
}
static inline uint32_t inl(uint16_t port) {
  uint32_t v;
  asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
static inline void outb(uint8_t v, uint16_t port) { asm volatile("outb %b0, %w1" : : "a"(v), "Nd"(port)); }
static inline void outw(uint16_t v, uint16_t port) { asm volatile("outw %w0, %w1" : : "a"(v), "Nd"(port)); }
static inline void outl(uint32_t v, uint16_t port) { asm volatile("outl %0, %w1" : : "a"(v), "Nd"(port)); }
