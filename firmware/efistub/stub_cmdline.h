// The kernel command line built from the image's UTF-16 load options.
#pragma once
#include <stdint.h>

#include "efi.h"

// The boot header's cmdline_max: longest line the kernel body takes.
constexpr int32_t stub_cmdline_max = 2047;

// Null when the line's pool allocation fails; the line is never freed here.
char *build_cmdline_from_load_options(efi_loaded_image *image);

// Some firmware passes a whole boot-option record as the load options:
// then both are replaced by its optional data (null when empty).
void load_option_fixup(const void **options, uint32_t *size);
