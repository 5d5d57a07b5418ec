// The decompressor's main sequence on the legacy and direct roads: from the
// block the loader handed over to the kernel body's entry address.
#include "main.h"

#include "acpi_rsdp.h"
#include "cmdline.h"
#include "console.h"
#include "heap.h"
#include "image_facts.h"
#include "kaslr.h"
#include "port_io.h"
#include "sanitize_params.h"
#include "unpack.h"

namespace {

constexpr uint8_t monochrome_text_mode = 7;
constexpr uint32_t unpack_alignment_mask = 0x1FFF;   // 8 KiB
constexpr uint32_t heap_address_limit = 0x37FFFFFF;  // the heap must lie below 896 MiB

}  // namespace

void record_boot_block(boot_params *block) {
  boot_parameter_ptr = block;
  block->hdr.load_flags &= ~image::load_flag_randomised;
  // The later of the two words wins; without a command line both are -1.
  if (cmdline_has_flag("mem_encrypt=on") > cmdline_has_flag("mem_encrypt=off"))
    block->hdr.extended_load_flags |= image::xload_flag_mem_encrypt;
  if (block->block_sentinel) sanitize_boot_params(block);
}

void set_console_geometry(const screen_info &screen) {
  if (screen.display_mode == monochrome_text_mode) {
    console_crtc_port = 0x3B4;
    console_text_buffer = 0xB0000;
  } else {
    console_crtc_port = 0x3D4;
    console_text_buffer = 0xB8000;
  }
  console_state.lines = screen.text_rows;
  console_state.columns = screen.text_cols;
}

void check_unpack_destination(uint32_t output, uint32_t virt_offset) {
  if (output & unpack_alignment_mask) fatal_error("Destination physical address inappropriately aligned");
  if (virt_offset & unpack_alignment_mask) fatal_error("Destination virtual address inappropriately aligned");
  if (heap_start > heap_address_limit) fatal_error("Destination address too large");
}

extern "C" uint32_t decompressor_main(boot_params *block, uint32_t output) {
  uint32_t virt_offset = kernel_phys_link_base;
  record_boot_block(block);

  set_console_geometry(block->screen_info);
  install_port_io_hooks();
  early_console_setup();

  block->acpi_rsdp_address = find_acpi_rsdp();
  heap_setup();

  uint32_t inflated = kernel_body_sizes[body_inflated_length];
  uint32_t footprint = kernel_body_sizes[body_footprint];
  choose_load_address(reinterpret_cast<uintptr_t>(kernel_payload), kernel_body_sizes[body_payload_length],
                      &output, inflated > footprint ? inflated : footprint, &virt_offset);

  check_unpack_destination(output, virt_offset);
  return output + unpack_kernel(output, virt_offset, fatal_error);
}
