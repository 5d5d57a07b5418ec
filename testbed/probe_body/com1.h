// Polled output on COM1 (16550 at 0x3F8) and the key=value lines of the
// probe's report. Header-only: the probe body and the boot-test loader both
// print with it, each compiled freestanding.
#pragma once

#include <stdint.h>

namespace com1 {

inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline uint8_t inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

constexpr uint16_t base = 0x3F8;

inline void init() {
  outb(base + 1, 0x00);  // no interrupts
  outb(base + 3, 0x80);  // divisor latch
  outb(base + 0, 0x01);  // 115200 baud
  outb(base + 1, 0x00);
  outb(base + 3, 0x03);  // 8N1
  outb(base + 2, 0x07);  // FIFO on, cleared
  outb(base + 4, 0x03);  // DTR, RTS
}

inline void putc(char c) {
  // Bounded: a machine without a UART must not hang here.
  for (int i = 0; i < 100000 && !(inb(base + 5) & 0x20); ++i) asm volatile("pause");
  outb(base, static_cast<uint8_t>(c));
}

inline void puts(const char *s) {
  while (*s) putc(*s++);
}

inline void put_hex(uint64_t v) {
  puts("0x");
  int shift = 60;
  while (shift > 0 && ((v >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) putc("0123456789abcdef"[(v >> shift) & 0xF]);
}

inline void put_dec(uint32_t v) {
  char buf[11];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) putc(buf[--n]);
}

// Printable ASCII as is; everything else, and the backslash, as \xNN.
inline void put_escaped(const uint8_t *s, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    const uint8_t c = s[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      putc(static_cast<char>(c));
    } else {
      puts("\\x");
      putc("0123456789abcdef"[c >> 4]);
      putc("0123456789abcdef"[c & 0xF]);
    }
  }
}

inline void kv_hex(const char *key, uint64_t v) {
  puts(key);
  putc('=');
  put_hex(v);
  putc('\n');
}

inline void kv_dec(const char *key, uint32_t v) {
  puts(key);
  putc('=');
  put_dec(v);
  putc('\n');
}

inline void kv_text(const char *key, const char *text) {
  puts(key);
  putc('=');
  puts(text);
  putc('\n');
}

}  // namespace com1
