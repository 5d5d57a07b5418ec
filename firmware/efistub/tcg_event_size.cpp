// The crypto-agile log carries no per-event length: an event's size follows
// from its digests, whose lengths only the Spec ID event states.
#include "tcg_event_size.h"

#include "boot_string.h"
#include "physical_memory.h"

namespace {

constexpr uint32_t ev_no_action = 3;
constexpr char spec_id_signature[16] = "Spec ID Event03";

// Offsets in the TCG 1.2-format Spec ID event.
constexpr uint32_t spec_pcr = 0, spec_type = 4, spec_digest = 8;
constexpr uint32_t spec_data = 32, spec_algorithm_count = 56, spec_algorithms = 60;
// Offsets in a crypto-agile event.
constexpr uint32_t event_type = 4, event_digest_count = 8, event_digests = 12;

bool valid_spec_id_event(uint32_t first_event) {
  if (phys_read32(first_event + spec_pcr) != 0 || phys_read32(first_event + spec_type) != ev_no_action)
    return false;
  for (uint32_t i = 0; i < 20; ++i)
    if (phys_bytes(first_event + spec_digest)[i]) return false;
  return memcmp(phys_bytes(first_event + spec_data), spec_id_signature, sizeof(spec_id_signature)) == 0;
}

// Digest size of the algorithm in the Spec ID event's table, or -1.
int32_t listed_digest_size(uint32_t first_event, uint32_t algorithm_count, uint16_t algorithm) {
  uint32_t entry = first_event + spec_algorithms;
  for (uint32_t i = 0; i < algorithm_count; ++i, entry += 4)
    if (phys_read16(entry) == algorithm) return phys_read16(entry + 2);
  return -1;
}

}  // namespace

uint32_t tcg2_event_size(uint32_t event, uint32_t first_event) {
  if (!valid_spec_id_event(first_event)) return 0;
  uint32_t algorithm_count = phys_read32(first_event + spec_algorithm_count);
  uint32_t digest_count = phys_read32(event + event_digest_count);
  if (algorithm_count == 0 || algorithm_count != digest_count) return 0;
  uint32_t cursor = event + event_digests;
  for (uint32_t i = 0; i < digest_count; ++i) {
    int32_t size = listed_digest_size(first_event, algorithm_count, phys_read16(cursor));
    if (size < 0) return 0;
    cursor += 2 + static_cast<uint32_t>(size);
  }
  uint32_t data_size = phys_read32(cursor);
  if (phys_read32(event + event_type) == 0 && data_size == 0) return 0;
  return cursor + 4 + data_size - event;
}
