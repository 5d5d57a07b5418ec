// The stub's messages on the firmware's text console: a bounded formatter,
// the UTF-8 to UTF-16 console writer and the level-filtered stub_printk.
// A message may begin with 0x01 and a level digit ("\0013" error, "\0014"
// warning, "\0016" information, "\0017" debug) or 'c' (continuation).
#pragma once
#include <stdarg.h>
#include <stdint.h>

#include "efi.h"
#include "libc_names.h"

// Prints a levelled message only when its level is below this (5; 4 after
// "quiet"; 10 after "efi=debug").
extern int32_t stub_loglevel;

// C names on the target (see libc_names.h). "%ls" takes UTF-16.
BOOT_LIBC_NAMES_BEGIN
int vsnprintf(char *dest, uint32_t size, const char *format, va_list args);
int snprintf(char *dest, uint32_t size, const char *format, ...);
BOOT_LIBC_NAMES_END

void con_out_string(const efi_char16 *text);
void con_write_utf8(const char *text);

// 0 when filtered out, -1 when the text was cut at 255 bytes, else its length.
int stub_printk(const char *format, ...);
