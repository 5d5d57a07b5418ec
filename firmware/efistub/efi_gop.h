// Graphics output protocol: modes, their pixel layout and the frame buffer.
#pragma once
#include "efi.h"

// Describes how a display's modes are listed, chosen and mapped to memory. A caller runs QueryMode
// on mode numbers below MaxMode, switches with SetMode, then reads the frame buffer's address and
// size through the Mode pointer. Those values belong to the current mode, so they must be read
// again after a switch.
constexpr efi_guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID =
    efi_make_guid(0x9042a9de, 0x23dc, 0x4a38, 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a);
constexpr efi_guid EFI_CONSOLE_OUT_DEVICE_GUID =
    efi_make_guid(0xd3b36f2c, 0xd551, 0x11d4, 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d);

enum efi_pixel_format : uint32_t {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,
};

struct efi_pixel_bitmask {
  uint32_t RedMask;
  uint32_t GreenMask;
  uint32_t BlueMask;
  uint32_t ReservedMask;
};

struct efi_gop_mode_info {
  uint32_t Version;
  uint32_t HorizontalResolution;
  uint32_t VerticalResolution;
  uint32_t PixelFormat;
  // The masks count only when PixelFormat is PixelBitMask; the two 8-bit formats fix the colour
  // order themselves.
  efi_pixel_bitmask PixelInformation;
  // Row stride in pixels, which may exceed HorizontalResolution: with 1376 here and 4-byte pixels,
  // a row starts every 5504 bytes even if 1366 are visible.
  uint32_t PixelsPerScanLine;
};
static_assert(offsetof(efi_gop_mode_info, PixelInformation) == 16);
static_assert(sizeof(efi_gop_mode_info) == 36);

struct efi_gop_mode {
  uint32_t MaxMode;
  uint32_t Mode;
  efi_gop_mode_info *Info;
  efi_uintn SizeOfInfo;
  alignas(8) efi_physical_addr FrameBufferBase;
  efi_uintn FrameBufferSize;
};
static_assert(offsetof(efi_gop_mode, FrameBufferBase) == 16);
static_assert(offsetof(efi_gop_mode, FrameBufferSize) == 24);

struct efi_graphics_output;
typedef efi_status(EFIAPI *efi_gop_query_mode_fn)(efi_graphics_output *self, uint32_t mode, efi_uintn *size,
                                                  efi_gop_mode_info **info);
typedef efi_status(EFIAPI *efi_gop_set_mode_fn)(efi_graphics_output *self, uint32_t mode);
struct efi_graphics_output {
  efi_gop_query_mode_fn QueryMode;
  efi_gop_set_mode_fn SetMode;
  void *Blt;  // not used by the stub
  efi_gop_mode *Mode;
};
static_assert(offsetof(efi_graphics_output, Mode) == 12);
