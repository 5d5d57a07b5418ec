// The body's memory routines; the compiler also calls them for copies.
#pragma once

#include <stddef.h>

extern "C" void *memcpy(void *dest, const void *src, size_t n);
extern "C" void *memset(void *s, int c, size_t n);
extern "C" void *memmove(void *dest, const void *src, size_t n);
extern "C" int memcmp(const void *a, const void *b, size_t n);
extern "C" int strncmp(const char *a, const char *b, size_t n);
extern "C" int strncasecmp(const char *a, const char *b, size_t n);
extern "C" size_t strnlen(const char *s, size_t max);
// Copies at most count - 1 bytes and always terminates; -E2BIG when cut.
extern "C" int sized_strscpy(char *dest, const char *src, size_t count);
#define strscpy(dest, src) sized_strscpy(dest, src, sizeof(dest))
extern "C" char *strstr(const char *haystack, const char *needle);
