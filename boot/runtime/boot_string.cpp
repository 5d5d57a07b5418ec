// Byte-wise memory and string routines; bytes compare as unsigned values.
#include "boot_string.h"

#include <stdint.h>

#include "console.h"

#if !BOOT_TARGET
namespace boot {
#endif

namespace {

// may_alias permits word access to objects of other types, and aligned(1) permits any address;
// without them the compiler could assume neither overlap of types nor misalignment happens.
typedef uint32_t __attribute__((may_alias, aligned(1))) unaligned_word;

// True when a forward copy would overwrite source bytes before reading them.
bool needs_backward_copy(const void *dst, const void *src, size_t n) {
  uintptr_t d = reinterpret_cast<uintptr_t>(dst);
  uintptr_t s = reinterpret_cast<uintptr_t>(src);
  // With the source at 0x1000, the destination at 0x1004 and 16 bytes, the distance 4 is below 16,
  // so the copy runs backward. At distance 16 the ranges only touch and forward is right.
  return s < d && d - s < n;
}

void copy_backward(uint8_t *d, const uint8_t *s, size_t n) {
  while (n--) d[n] = s[n];
}

void copy_forward(uint8_t *d, const uint8_t *s, size_t n) {
  // Each word is loaded whole before it is stored, so a destination even one byte below the source
  // overwrites only bytes already read.
  for (size_t words = n / 4; words; --words, d += 4, s += 4)
    *reinterpret_cast<unaligned_word *>(d) = *reinterpret_cast<const unaligned_word *>(s);
  for (size_t rest = n % 4; rest; --rest) *d++ = *s++;
}

}  // namespace

int memcmp(const void *a, const void *b, size_t n) {
  const uint8_t *x = static_cast<const uint8_t *>(a);
  const uint8_t *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return 1;
  return 0;
}

int strcmp(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  while (*x && *x == *y) ++x, ++y;
  // Both bytes promote to int, so the difference stays within -255 to 255.
  return *x - *y;
}

int strncmp(const char *a, const char *b, size_t n) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    // Both strings ended together; bytes behind the terminator must not be compared.
    if (!x[i]) break;
  }
  return 0;
}

size_t strnlen(const char *text, size_t max) {
  size_t n = 0;
  while (n < max && text[n]) ++n;
  return n;
}

size_t strlen(const char *text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

char *strstr(const char *text, const char *pattern) {
  size_t pattern_len = strlen(pattern);
  if (!pattern_len) return const_cast<char *>(text);
  // left is the text still ahead, so memcmp stays in front of the terminator: 5 characters and a
  // pattern of 3 give three positions.
  for (size_t left = strlen(text); left >= pattern_len; --left, ++text)
    if (!memcmp(text, pattern, pattern_len)) return const_cast<char *>(text);
  return nullptr;
}

char *strchr(const char *text, int code) {
  for (;; ++text) {
    // Testing for a match before the end lets code 0 find the terminator itself.
    if (*text == static_cast<char>(code)) return const_cast<char *>(text);
    if (!*text) return nullptr;
  }
}

void *memset(void *dst, int value, size_t n) {
  uint8_t *d = static_cast<uint8_t *>(dst);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(value);
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  if (needs_backward_copy(dst, src, n))
    copy_backward(d, s, n);
  else
    copy_forward(d, s, n);
  return dst;
}

void *memcpy(void *dst, const void *src, size_t n) {
  if (needs_backward_copy(dst, src, n)) console_warn("Avoiding potentially unsafe overlapping memcpy()!");
  return memmove(dst, src, n);
}

#if !BOOT_TARGET
}  // namespace boot
#endif
