// Facts the image assembly fills into the protected-mode part: the carried
// kernel body's payload and sizes, and the image's version text.
#pragma once
#include <stdint.h>

#include "image_format.h"

using image::body_footprint;
using image::body_inflated_length;
using image::body_init_code_length;
using image::body_init_code_offset;
using image::body_payload_length;
using image::body_text_length;
using image::kernel_body_size_index;
using image::kernel_phys_link_base;
using image::kernel_virt_link_base;

extern "C" {
// One gzip member, right after the head stub.
extern const uint8_t kernel_payload[];
extern const uint32_t kernel_body_sizes[image::body_size_count];
// The memory footprint (same as kernel_body_sizes[body_footprint]) and the
// distance from the body's text start to its zero-initialised data.
extern const uint32_t kernel_body_footprint;
extern const uint32_t kernel_body_init_length;
// NUL-terminated, zero-padded to a whole number of 32-bit words.
extern const char image_version_text[];
extern const uint32_t image_version_text_words;
}
