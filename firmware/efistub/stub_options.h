// The stub's own options, read from the kernel command line before the
// kernel body is placed; the body reads the same line again itself.
#pragma once
#include <stdint.h>

#include "efi.h"

extern uint8_t opt_nokaslr;
extern uint8_t opt_noinitrd;
extern uint8_t opt_nochunk;
extern uint8_t opt_disable_pci_dma;
extern int32_t opt_mem_encrypt;  // 1 "on", -1 "off", 0 not given

// Null line: success, nothing set. Fails only when the working copy cannot
// be allocated; then no option is set.
efi_status stub_parse_cmdline(const char *line);
