// Measuring the stub's inputs into the TPM (or the confidential-computing
// service) as TCG tagged events.
#pragma once
#include <stdint.h>

#include "efi.h"

// One row of what the stub measures: PCR, tagged-event identifier and the
// description that becomes the event data (its NUL counted in the length).
struct measure_event_row {
  uint32_t pcr;
  uint32_t tagged_event_id;
  uint32_t description_length;
  char description[52];
};
static_assert(sizeof(measure_event_row) == 64);

enum measure_event : uint32_t {
  measure_initrd = 0,
  measure_load_options = 1,
};

extern const measure_event_row measure_event_rows[2];

// 0 when measured; EFI_UNSUPPORTED when neither protocol exists (silently);
// otherwise the failing status, with a warning.
efi_status tpm_measure_tagged_event(uint32_t data, uint32_t length, uint32_t row);
