// Describing the firmware's graphics output to the kernel body: the choice
// of output, the mode asked for by "video=efifb:", the frame-buffer facts
// in the block's screen_info and the display's EDID.
#pragma once
#include <stdint.h>

#include "boot_params.h"
#include "efi.h"
#include "efi_gop.h"

constexpr unsigned edid_block_size = 128;

// 0 when an output was used; EFI_NOT_FOUND when none is usable; the status
// of LocateHandleBuffer when that fails. Either pointer may be null.
efi_status stub_setup_gop(screen_info *screen, uint8_t *edid_block);

// Matchers take the mode's information, its number and the walk's context.
typedef bool (*gop_mode_matcher)(const efi_gop_mode_info *info, uint32_t mode, uintptr_t context);

// The first mode the matcher accepts, else the context value itself.
uint32_t gop_find_mode(efi_graphics_output *gop, gop_mode_matcher matcher, uintptr_t context);

// Best mode so far for "auto".
struct gop_largest_record {
  uint32_t mode;
  uint32_t area;
  uint8_t depth;
};

bool gop_match_resolution(const efi_gop_mode_info *info, uint32_t mode, uintptr_t context);
bool gop_match_largest(const efi_gop_mode_info *info, uint32_t mode, uintptr_t record);
bool gop_print_mode(const efi_gop_mode_info *info, uint32_t mode, uintptr_t current_mode);

uint8_t gop_pixel_bits(uint32_t pixel_format, const efi_pixel_bitmask &masks);
void mask_to_pos_size(uint32_t mask, uint8_t *position, uint8_t *size);

// Waits for a key or the time-out (EFI_TIMEOUT).
efi_status wait_for_key_timeout(uint32_t microseconds, efi_input_key *key);
