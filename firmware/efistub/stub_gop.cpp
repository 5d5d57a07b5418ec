/*
 * Chooses a graphics output, switches it to the mode that video_request asks for, and describes
 * the resulting frame buffer and the monitor's EDID for the kernel. stub_setup_gop runs the steps
 * in that order, and the description must come last because it reads the output's current mode.
 * Searches over the modes share gop_find_mode, which hands each mode to a matcher along with a
 * context value. A request that can't be met leaves the current mode in place.
 */
#include "stub_gop.h"

#include "boot_string.h"
#include "efi_edid.h"
#include "stub_console.h"
#include "stub_video_option.h"

namespace {

// Ten seconds; the texts in list_modes name the same time.
constexpr uint32_t key_wait_us = 10000000;

// Relies on the order of the format values: those up to PixelBitMask have a linear frame buffer,
// while PixelBltOnly has none.
bool is_usable_format(uint32_t format) { return format <= PixelBitMask; }

// The bit builtins are undefined for 0, so callers of these two helpers rule out an empty mask
// first.
uint32_t highest_bit(uint32_t value) { return 31 - __builtin_clz(value); }
uint32_t lowest_bit(uint32_t value) { return __builtin_ctz(value); }

const char *pixel_format_text(uint32_t format) {
  // A switch, not a table: the protected-mode part holds no pointer tables.
  switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor:
      return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor:
      return "bgr";
    case PixelBitMask:
      // Empty because gop_print_mode puts the depth in bits here instead.
      return "";
    case PixelBltOnly:
      return "blt";
    default:
      return "xxx";
  }
}

// First usable output that is also the console, else the first usable one.
efi_handle choose_output(efi_handle *handles, efi_uintn count, efi_graphics_output **chosen) {
  efi_boot_services *bs = stub_boot_services();
  efi_handle found = nullptr;
  for (efi_uintn i = 0; i < count; ++i) {
    void *interface;
    if (bs->HandleProtocol(handles[i], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface) != EFI_SUCCESS)
      continue;
    efi_graphics_output *gop = static_cast<efi_graphics_output *>(interface);
    // Judged by the mode the output is in now, not by the others it offers.
    if (!is_usable_format(gop->Mode->Info->PixelFormat)) continue;
    void *console;
    bool is_console = bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console) == EFI_SUCCESS;
    // The first usable output is kept as a fallback; a console found later replaces it and ends
    // the search. chosen is written only together with found, so it is valid whenever the returned
    // handle isn't null.
    if (is_console || !found) {
      found = handles[i];
      *chosen = gop;
    }
    if (is_console) break;
  }
  return found;
}

// Each failure returns the current mode, which stub_setup_gop takes as nothing to change.
uint32_t requested_mode_number(efi_graphics_output *gop) {
  uint32_t current = gop->Mode->Mode;
  uint32_t mode = video_request.mode_or_width;
  if (mode == current) return current;
  if (mode >= gop->Mode->MaxMode) {
    stub_printk("\0013ERROR: Requested mode is invalid\n");
    return current;
  }
  efi_gop_mode_info *info;
  efi_uintn size;
  if (gop->QueryMode(gop, mode, &size, &info) != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Couldn't get mode information\n");
    return current;
  }
  uint32_t format = info->PixelFormat;
  // QueryMode allocates the information and the caller must free it, so the format is read out
  // beforehand.
  stub_boot_services()->FreePool(info);
  if (!is_usable_format(format)) {
    stub_printk("\0013ERROR: Invalid PixelFormat\n");
    return current;
  }
  return mode;
}

void list_modes(efi_graphics_output *gop) {
  uint32_t current = gop->Mode->Mode;
  // An output without modes has no range to name.
  if (gop->Mode->MaxMode > 0) stub_printk("Available graphics modes are 0-%u\n", gop->Mode->MaxMode - 1);
  con_write_utf8("  * = current mode\n  - = unusable mode\n");
  // gop_print_mode accepts no mode, so the search visits them all and its result means nothing
  // here.
  gop_find_mode(gop, gop_print_mode, current);
  con_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  efi_input_key key;
  efi_status status = wait_for_key_timeout(key_wait_us, &key);
  // A timeout is the normal end of the wait. Any other failure may return at once, so the stall
  // keeps the list on screen for the promised time.
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    stub_printk("\0013ERROR: Unable to read key, continuing in 10 seconds\n");
    stub_boot_services()->Stall(key_wait_us);
  }
}

uint32_t target_mode(efi_graphics_output *gop) {
  uint32_t current = gop->Mode->Mode;
  switch (video_request.command) {
    case video_mode_number:
      return requested_mode_number(gop);
    case video_resolution:
      // The current mode is tried first, so a match avoids a switch even if a lower-numbered mode
      // fits as well.
      if (gop_match_resolution(gop->Mode->Info, current, 0)) return current;
      // The matcher ignores the context; current is passed because gop_find_mode returns it when
      // nothing matches.
      return gop_find_mode(gop, gop_match_resolution, current);
    case video_largest: {
      gop_largest_record best = {};
      // The answer comes back through best. The return value is only the record's address cut to
      // 32 bits.
      gop_find_mode(gop, gop_match_largest, reinterpret_cast<uintptr_t>(&best));
      // No usable mode seen: mode 0 is no choice then, keep the current one.
      if (best.area == 0 && best.depth == 0) return current;
      return best.mode;
    }
    case video_list_modes:
      list_modes(gop);
      return current;
    default:
      return current;
  }
}

void describe_frame_buffer(const efi_gop_mode *mode, screen_info *screen) {
  const efi_gop_mode_info *info = mode->Info;
  screen->display_type = display_firmware_fb;
  screen->fb_width = static_cast<uint16_t>(info->HorizontalResolution);
  screen->fb_height = static_cast<uint16_t>(info->VerticalResolution);
  screen->fb_base = static_cast<uint32_t>(mode->FrameBufferBase);
  screen->fb_base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
  screen->fb_caps = 1;
  // Set exactly when the base needs its upper half, that is from 4 GiB up.
  if (screen->fb_base_high) screen->fb_caps |= 2;
  screen->fb_pages = 1;
  if (info->PixelFormat == PixelBitMask) {
    const efi_pixel_bitmask &m = info->PixelInformation;
    mask_to_pos_size(m.RedMask, &screen->red_shift, &screen->red_bits);
    mask_to_pos_size(m.GreenMask, &screen->green_shift, &screen->green_bits);
    mask_to_pos_size(m.BlueMask, &screen->blue_shift, &screen->blue_bits);
    mask_to_pos_size(m.ReservedMask, &screen->spare_shift, &screen->spare_bits);
    // Masks 0xF800, 0x7E0 and 0x1F give 5 + 6 + 5 = 16 bits; with 1024 pixels per scan line a line
    // then takes 2048 bytes.
    screen->fb_depth =
        static_cast<uint16_t>(screen->red_bits + screen->green_bits + screen->blue_bits + screen->spare_bits);
    screen->fb_line_length = static_cast<uint16_t>(screen->fb_depth * info->PixelsPerScanLine / 8);
  } else {
    // The colour named first in the format sits in the lowest byte, so blue has shift 0 in the BGR
    // format and red has shift 0 in the RGB one.
    bool blue_first = info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor;
    screen->red_shift = blue_first ? 16 : 0;
    screen->green_shift = 8;
    screen->blue_shift = blue_first ? 0 : 16;
    screen->spare_shift = 24;
    screen->red_bits = screen->green_bits = screen->blue_bits = screen->spare_bits = 8;
    screen->fb_depth = 32;
    // Uses PixelsPerScanLine, not the width, since lines may carry padding pixels.
    screen->fb_line_length = static_cast<uint16_t>(4 * info->PixelsPerScanLine);
  }
  screen->fb_size = static_cast<uint32_t>(screen->fb_line_length) * screen->fb_height;
}

void copy_edid(efi_handle handle, uint8_t *edid_block) {
  efi_boot_services *bs = stub_boot_services();
  void *interface;
  // The active EDID is preferred to the discovered one. With neither, or with fewer bytes than a
  // block, the destination is zeroed so that it never keeps old contents; longer data is cut to
  // one block.
  if (bs->HandleProtocol(handle, &EFI_EDID_ACTIVE_PROTOCOL_GUID, &interface) != EFI_SUCCESS &&
      bs->HandleProtocol(handle, &EFI_EDID_DISCOVERED_PROTOCOL_GUID, &interface) != EFI_SUCCESS)
    interface = nullptr;
  const efi_edid_protocol *edid = static_cast<const efi_edid_protocol *>(interface);
  if (edid && edid->Edid && edid->SizeOfEdid >= edid_block_size)
    memcpy(edid_block, edid->Edid, edid_block_size);
  else
    memset(edid_block, 0, edid_block_size);
}

}  // namespace

uint8_t gop_pixel_bits(uint32_t pixel_format, const efi_pixel_bitmask &masks) {
  if (pixel_format != PixelBitMask) return 32;
  // The depth is the span from the lowest to the highest bit of all masks, gaps included: colours
  // in 0x00FFFFFF give 24, and a reserved mask of 0xFF000000 makes it 32.
  uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
  if (all == 0) return 0;
  return static_cast<uint8_t>(highest_bit(all) - lowest_bit(all) + 1);
}

// Treats the mask as one run of bits: 0x7E0 gives position 5 and size 6.
void mask_to_pos_size(uint32_t mask, uint8_t *position, uint8_t *size) {
  if (mask == 0) {
    *position = 0;
    *size = 0;
    return;
  }
  *position = static_cast<uint8_t>(lowest_bit(mask));
  *size = static_cast<uint8_t>(highest_bit(mask) - lowest_bit(mask) + 1);
}

// Returns the first mode the matcher accepts, else the context itself. The result is therefore a
// mode number only for callers that pass one as context. Modes that can't be queried are skipped.
uint32_t gop_find_mode(efi_graphics_output *gop, gop_mode_matcher matcher, uintptr_t context) {
  for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
    efi_gop_mode_info *info;
    efi_uintn size;
    if (gop->QueryMode(gop, mode, &size, &info) != EFI_SUCCESS) continue;
    bool accepted = matcher(info, mode, context);
    // Freed after each call, so a matcher must copy what it wants to keep.
    stub_boot_services()->FreePool(info);
    if (accepted) return mode;
  }
  return static_cast<uint32_t>(context);
}

// A pixel_format of -1 and a depth of 0 in the request match anything; width and height must be
// equal.
bool gop_match_resolution(const efi_gop_mode_info *info, uint32_t, uintptr_t) {
  if (!is_usable_format(info->PixelFormat)) return false;
  return info->HorizontalResolution == video_request.mode_or_width &&
         info->VerticalResolution == video_request.height &&
         (video_request.pixel_format == -1 ||
          static_cast<uint32_t>(video_request.pixel_format) == info->PixelFormat) &&
         (video_request.depth == 0 ||
          video_request.depth == gop_pixel_bits(info->PixelFormat, info->PixelInformation));
}

bool gop_match_largest(const efi_gop_mode_info *info, uint32_t mode, uintptr_t record) {
  if (!is_usable_format(info->PixelFormat)) return false;
  gop_largest_record *best = reinterpret_cast<gop_largest_record *>(record);
  uint32_t area = info->HorizontalResolution * info->VerticalResolution;
  uint8_t depth = gop_pixel_bits(info->PixelFormat, info->PixelInformation);
  // Depth decides between equal areas. As both comparisons are strict, the lowest-numbered of
  // equal modes stays.
  if (area > best->area || (area == best->area && depth > best->depth)) {
    best->mode = mode;
    best->area = area;
    best->depth = depth;
  }
  // Never accepts, so that the walk reaches the last mode.
  return false;
}

bool gop_print_mode(const efi_gop_mode_info *info, uint32_t mode, uintptr_t current_mode) {
  uint32_t format = info->PixelFormat;
  // Zero for the fixed formats, which "%.0hhu" prints as nothing: they show just "rgb" or "bgr", a
  // bitmask mode just its number of bits.
  unsigned depth = format == PixelBitMask ? gop_pixel_bits(format, info->PixelInformation) : 0;
  stub_printk("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode, mode == current_mode ? '*' : ' ',
              is_usable_format(format) ? ' ' : '-', info->HorizontalResolution, info->VerticalResolution,
              pixel_format_text(format), depth);
  return false;
}

efi_status wait_for_key_timeout(uint32_t microseconds, efi_input_key *key) {
  efi_simple_text_input *input = stub_systab->ConIn;
  if (!input) return EFI_UNSUPPORTED;
  efi_boot_services *bs = stub_boot_services();
  efi_event timer;
  efi_status status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;
  // SetTimer counts in units of 100 ns, ten to the microsecond: 10000000 becomes 100000000. The
  // 64-bit factor keeps long waits from overflowing.
  status = bs->SetTimer(timer, TimerRelative, 10ull * microseconds);
  if (status == EFI_SUCCESS) {
    // The key comes first, so index 0 means a key and 1 the timer.
    efi_event events[2] = {input->WaitForKey, timer};
    efi_uintn index;
    status = bs->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) status = index == 0 ? input->ReadKeyStroke(input, key) : EFI_TIMEOUT;
  }
  // Reached on success and failure alike once the timer exists, so the event isn't leaked.
  bs->CloseEvent(timer);
  return status;
}

// Either destination may be null and is then skipped. On an error return neither has been written.
efi_status stub_setup_gop(screen_info *screen, uint8_t *edid_block) {
  efi_boot_services *bs = stub_boot_services();
  efi_uintn count;
  efi_handle *handles;
  efi_status status =
      bs->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &count, &handles);
  if (status != EFI_SUCCESS) return status;
  efi_graphics_output *gop = nullptr;
  efi_handle handle = choose_output(handles, count, &gop);
  if (!handle) {
    bs->FreePool(handles);
    return EFI_NOT_FOUND;
  }
  uint32_t target = target_mode(gop);
  // A failed switch is only reported; the description below then covers whatever mode the output
  // is in.
  if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS)
    stub_printk("\0013ERROR: Failed to set requested mode\n");
  if (screen) describe_frame_buffer(gop->Mode, screen);
  if (edid_block) copy_edid(handle, edid_block);
  bs->FreePool(handles);
  return EFI_SUCCESS;
}
