// Writable stand-ins for what the image assembly fills in: tests put a
// payload of their own making and its sizes in place.
#pragma once
#include <stdint.h>

#include <vector>

namespace image_facts_fake {

// Room for the largest payload a test may install.
constexpr uint32_t payload_capacity = 4 << 20;

// Copies the payload in and records its length in kernel_body_sizes.
void set_payload(const std::vector<uint8_t> &payload);
void set_body_sizes(uint32_t footprint, uint32_t inflated_length, uint32_t init_length);

}  // namespace image_facts_fake
