// Size of one crypto-agile TPM event (TCG_PCR_EVENT2), judged against the
// log's first event, which in such a log is the TCG 1.2-format Spec ID event
// that lists the digest algorithms and their sizes.
#pragma once
#include <stdint.h>

// The registry of TPM hash algorithms holds fewer; a table that names more
// different ones is no Spec ID event a TPM wrote.
constexpr uint32_t spec_id_algorithms_max = 16;

// First byte past the 32-bit address space: no read wraps around it.
constexpr uint64_t tcg_address_space_end = uint64_t{1} << 32;

struct tcg_digest_algorithm {
  uint16_t id;
  uint16_t digest_size;
};

// The Spec ID event's algorithm table, read once: its entry count and,
// for each algorithm it names, the digest size of its first entry.
struct spec_id_event {
  uint32_t algorithm_count;  // 0: not a valid Spec ID event
  uint32_t listed;
  tcg_digest_algorithm algorithms[spec_id_algorithms_max];
};

// The first event at first_event, every field read within its declared
// size and below end; one whose fields do not fit is not valid.
spec_id_event read_spec_id_event(uint32_t first_event, uint64_t end);

// Bytes from the event's start to the end of its event data, every byte of
// it below end; 0 when the Spec ID event is not valid, the digest count
// differs from its algorithm count, a digest algorithm is not listed, the
// event is blank (event type and event size both 0) or it does not end
// below end.
uint32_t tcg2_event_size(uint32_t event, const spec_id_event &spec_id, uint64_t end);
