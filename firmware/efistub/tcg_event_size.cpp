// The crypto-agile log carries no per-event length: an event's size follows
// from its digests, whose lengths only the Spec ID event states. Both come
// from the firmware, so no field is trusted to stay inside the log.
#include "tcg_event_size.h"

#include "boot_string.h"
#include "physical_memory.h"

namespace {

constexpr uint32_t ev_no_action = 3;
constexpr char spec_id_signature[16] = "Spec ID Event03";

// Offsets in the TCG 1.2-format Spec ID event.
constexpr uint32_t spec_pcr = 0, spec_type = 4, spec_digest = 8, spec_data_size = 28;
constexpr uint32_t spec_data = 32, spec_algorithm_count = 56, spec_algorithms = 60;
constexpr uint32_t spec_algorithm_entry = 4;
// Offsets in a crypto-agile event.
constexpr uint32_t event_type = 4, event_digest_count = 8, event_digests = 12;

bool fits(uint64_t at, uint64_t bytes, uint64_t end) { return at <= end && bytes <= end - at; }

bool spec_id_head_valid(uint32_t first_event) {
  if (phys_read32(first_event + spec_pcr) != 0 || phys_read32(first_event + spec_type) != ev_no_action)
    return false;
  for (uint32_t i = 0; i < 20; ++i)
    if (phys_bytes(first_event + spec_digest)[i]) return false;
  return memcmp(phys_bytes(first_event + spec_data), spec_id_signature, sizeof(spec_id_signature)) == 0;
}

const tcg_digest_algorithm *listed_algorithm(const spec_id_event &spec_id, uint16_t id) {
  for (uint32_t i = 0; i < spec_id.listed; ++i)
    if (spec_id.algorithms[i].id == id) return &spec_id.algorithms[i];
  return nullptr;
}

}  // namespace

spec_id_event read_spec_id_event(uint32_t first_event, uint64_t end) {
  spec_id_event spec_id{};
  if (!fits(first_event, spec_data, end)) return spec_id;
  // The fields must lie inside the event's own data, and that below end.
  uint64_t data_end = uint64_t{first_event} + spec_data + phys_read32(first_event + spec_data_size);
  if (data_end < end) end = data_end;
  if (!fits(first_event, spec_algorithms, end) || !spec_id_head_valid(first_event)) return spec_id;
  uint32_t count = phys_read32(first_event + spec_algorithm_count);
  if (count == 0 || count > (end - first_event - spec_algorithms) / spec_algorithm_entry) return spec_id;
  uint32_t entry = first_event + spec_algorithms;
  for (uint32_t i = 0; i < count; ++i, entry += spec_algorithm_entry) {
    uint16_t id = phys_read16(entry);
    if (listed_algorithm(spec_id, id)) continue;  // the first entry of an algorithm counts
    if (spec_id.listed == spec_id_algorithms_max) return spec_id_event{};
    spec_id.algorithms[spec_id.listed++] = {id, phys_read16(entry + 2)};
  }
  spec_id.algorithm_count = count;
  return spec_id;
}

uint32_t tcg2_event_size(uint32_t event, const spec_id_event &spec_id, uint64_t end) {
  if (spec_id.algorithm_count == 0 || !fits(event, event_digests, end)) return 0;
  if (phys_read32(event + event_digest_count) != spec_id.algorithm_count) return 0;
  uint64_t cursor = uint64_t{event} + event_digests;
  for (uint32_t i = 0; i < spec_id.algorithm_count; ++i) {
    if (!fits(cursor, 2, end)) return 0;
    const tcg_digest_algorithm *algorithm = listed_algorithm(spec_id, phys_read16(uint32_t(cursor)));
    if (!algorithm) return 0;
    cursor += 2 + uint64_t{algorithm->digest_size};
  }
  if (!fits(cursor, 4, end)) return 0;
  uint32_t data_size = phys_read32(uint32_t(cursor));
  if (phys_read32(event + event_type) == 0 && data_size == 0) return 0;
  if (!fits(cursor + 4, data_size, end)) return 0;
  return uint32_t(cursor + 4 + data_size - event);
}
