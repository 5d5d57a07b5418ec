// Memory and string routines of the decompressor and the firmware stub,
// under their C names on the target (see libc_names.h).
#pragma once
#include <stddef.h>

#include "libc_names.h"

BOOT_LIBC_NAMES_BEGIN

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

BOOT_LIBC_NAMES_END
