// The firmware entries' common sequence: build or complete the block,
// gather the firmware's facts, place and unpack the kernel body, leave the
// boot services and jump into the body.
#pragma once
#include <stdint.h>

#include "boot_params.h"
#include "efi.h"

// Texts on the command line that turn placement at random off, each in a
// 14-byte field.
struct kaslr_blocking_option {
  char text[14];
};
extern const kaslr_blocking_option kaslr_blocking_options[3];
extern const kaslr_blocking_option *kaslr_blocked_by;

// The image's own loaded-image protocol; null on the handover road.
extern efi_loaded_image *stub_loaded_image;

// block is null on the PE/COFF road. Never returns; called by the entries'
// assembly, hence its C name.
extern "C" [[noreturn]] void efi_stub_entry(efi_handle image, efi_system_table *systab, boot_params *block);
// Gives back what this run took from the firmware, then Exit.
[[noreturn]] void efi_exit_image(efi_handle image, efi_status status);
void decompress_error_cb(const char *message);

// The first blocking option on the line (null line: none), or null.
const kaslr_blocking_option *find_kaslr_blocking_option(const char *line);

// Bare machine: jumps to the kernel body's entry with the block in ESI and
// everything else as the firmware left it.
[[noreturn]] void stub_enter_kernel(uint32_t entry, boot_params *block);
