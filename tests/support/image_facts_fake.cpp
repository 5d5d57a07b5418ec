// The symbols of image_facts.h, defined writable so that tests can fill them.
#include "image_facts_fake.h"

#include <cassert>
#include <cstring>

extern "C" {
// Gives host tests writable storage for the kernel payload and size symbols; the two setters fill
// separate entries, so they may run in either order.
uint8_t kernel_payload[image_facts_fake::payload_capacity];
uint32_t kernel_body_sizes[6];
uint32_t kernel_body_footprint;
uint32_t kernel_body_init_length;
}

namespace image_facts_fake {

void set_payload(const std::vector<uint8_t> &payload) {
  assert(payload.size() <= payload_capacity);
  if (!payload.empty()) std::memcpy(kernel_payload, payload.data(), payload.size());
  // Only this length marks the end, since bytes of a longer earlier payload stay in the buffer.
  kernel_body_sizes[4] = static_cast<uint32_t>(payload.size());
}

void set_body_sizes(uint32_t footprint, uint32_t inflated_length, uint32_t init_length) {
  // The footprint lives in two symbols that must agree.
  kernel_body_sizes[0] = footprint;
  kernel_body_footprint = footprint;
  kernel_body_sizes[5] = inflated_length;
  kernel_body_init_length = init_length;
}

}  // namespace image_facts_fake
