// Memory and string routines of the decompressor and the firmware stub.
// Target build: the C names themselves (the compiler emits memcpy and memset
// calls too); host build: the same routines in namespace boot, pulled in by
// product code (BOOT_HOST_BUILD) and named boot:: by tests, so the host's
// libc stays untouched.
#pragma once
#include <stddef.h>

#if BOOT_TARGET
extern "C" {
#else
namespace boot {
#endif

// 0 when the n bytes are equal, 1 when any differs (no ordering).
int memcmp(const void *a, const void *b, size_t n);
// Difference of the first differing bytes, as unsigned values.
int strcmp(const char *a, const char *b);
// -1, 0 or 1 over at most n bytes.
int strncmp(const char *a, const char *b, size_t n);
size_t strnlen(const char *text, size_t max);
size_t strlen(const char *text);
char *strstr(const char *text, const char *pattern);
char *strchr(const char *text, int code);
void *memset(void *dst, int value, size_t n);
void *memmove(void *dst, const void *src, size_t n);
// As memmove, but warns on the console before an overlap that needs a
// backward copy.
void *memcpy(void *dst, const void *src, size_t n);

#if BOOT_TARGET
}
#else
}  // namespace boot
#if BOOT_HOST_BUILD
using namespace boot;
#endif
#endif
