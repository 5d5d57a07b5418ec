// Size of one crypto-agile TPM event (TCG_PCR_EVENT2), judged against the
// log's first event, which in such a log is the TCG 1.2-format Spec ID event
// that lists the digest algorithms and their sizes.
#pragma once
#include <stdint.h>

// Bytes from the event's start to the end of its event data; 0 when the
// first event is no valid Spec ID event, the digest count differs from its
// algorithm count, a digest algorithm is not listed, or the event is blank
// (event type and event size both 0).
uint32_t tcg2_event_size(uint32_t event, uint32_t first_event);
