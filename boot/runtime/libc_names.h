// Brackets declarations of routines that carry C library names. Target
// build: the C names themselves (the compiler emits memcpy and memset calls
// too); host build: namespace boot, pulled in by product code
// (BOOT_HOST_BUILD) and named boot:: by tests, so the host's libc stays
// untouched.
#pragma once

#if BOOT_TARGET
#define BOOT_LIBC_NAMES_BEGIN extern "C" {
#define BOOT_LIBC_NAMES_END }
#elif BOOT_HOST_BUILD
#define BOOT_LIBC_NAMES_BEGIN namespace boot {
#define BOOT_LIBC_NAMES_END \
  }                         \
  using namespace boot;
#else
#define BOOT_LIBC_NAMES_BEGIN namespace boot {
#define BOOT_LIBC_NAMES_END }
#endif
