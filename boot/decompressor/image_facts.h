// Facts the image assembly fills into the protected-mode part: the carried
// kernel body's payload and sizes, and the image's version text.
#pragma once
#include <stdint.h>

// Indices into kernel_body_sizes.
enum kernel_body_size_index {
  body_footprint = 0,        // text start to end of the last allocated section
  body_init_code_length = 1,
  body_init_code_offset = 2,
  body_text_length = 3,      // rounded up to 4 KiB
  body_payload_length = 4,   // length of kernel_payload
  body_inflated_length = 5,  // ELF file, zero word and relocation list
};

extern "C" {
// One gzip member, right after the head stub.
extern const uint8_t kernel_payload[];
extern const uint32_t kernel_body_sizes[6];
// The memory footprint (same as kernel_body_sizes[body_footprint]) and the
// distance from the body's text start to its zero-initialised data.
extern const uint32_t kernel_body_footprint;
extern const uint32_t kernel_body_init_length;
// NUL-terminated, zero-padded to a whole number of 32-bit words.
extern const char image_version_text[];
extern const uint32_t image_version_text_words;
}

// Physical and virtual link addresses of the kernel body.
constexpr uint32_t kernel_phys_link_base = 0x1000000;
constexpr uint32_t kernel_virt_link_base = 0xC1000000;
