// Scanners of the kernel command line and their wrappers over the block's
// line. For the scanners a blank is any byte 0x01-0x20; they never read past
// 64 KiB from the line address rounded down to 16 bytes.
#pragma once
#include <stdint.h>

// -1 when the address is 0 or the option is absent; else the full length
// of the last occurrence's value, of which buffer_size - 1 bytes are stored.
int cmdline_scan_option(uint32_t line, const char *option, char *buffer, int32_t buffer_size);
// -1 when the address is 0, 0 when the word is absent, else the 1-based
// position of its first occurrence.
int cmdline_scan_flag(uint32_t line, const char *word);

// cmdline_address of the block at boot_parameter_ptr.
uint32_t boot_cmdline();
int cmdline_get_option(const char *option, char *buffer, int32_t buffer_size);
int cmdline_has_flag(const char *word);
