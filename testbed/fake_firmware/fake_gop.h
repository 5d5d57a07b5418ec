// Fake graphics outputs with their modes, frame buffer and EDIDs. A test
// owns each output; install() puts it on a handle of its own.
#pragma once
#include <stdint.h>

#include <vector>

#include "efi_edid.h"
#include "efi_gop.h"

namespace fake_uefi {

struct gop_mode_spec {
  uint32_t width;
  uint32_t height;
  uint32_t format;
  efi_pixel_bitmask masks = {};
  uint32_t stride = 0;  // 0: the width
  bool query_fails = false;
};

struct fake_gop {
  efi_graphics_output protocol{};  // first, so that the interface is the record
  efi_gop_mode mode{};
  efi_gop_mode_info info{};
  std::vector<gop_mode_spec> modes;
  efi_status set_mode_status = EFI_SUCCESS;
  std::vector<uint32_t> queried;
  std::vector<uint32_t> set_modes;
  efi_edid_protocol active{};
  efi_edid_protocol discovered{};
  std::vector<uint8_t> active_edid, discovered_edid;
  efi_handle handle = nullptr;

  fake_gop(std::vector<gop_mode_spec> modes, uint32_t current, uint64_t frame_buffer);
  // Installs the output on a new handle, with the console-output device
  // GUID when asked.
  void install(bool console_device);
  // EDID protocols on the output's handle (call after install).
  void add_active_edid(std::vector<uint8_t> bytes, bool null_pointer = false);
  void add_discovered_edid(std::vector<uint8_t> bytes);
};

}  // namespace fake_uefi
