// A copy of the firmware's TPM event log for the kernel body, which can no
// longer ask the firmware for it once the boot services are gone.
#pragma once
#include <stdint.h>

#include "efi.h"

constexpr efi_guid TPM_LOG_TABLE_GUID =
    efi_make_guid(0xb7799cb0, 0xeca2, 0x4943, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa);

struct __attribute__((packed)) tpm_log_table {
  uint32_t log_size;
  // Bytes of events the final-events table already held when the log was
  // copied, so the kernel body does not count them twice.
  uint32_t final_events_preboot_size;
  uint8_t log_format;  // 1 TCG 1.2, 2 crypto-agile
  uint8_t log[];
};
static_assert(sizeof(tpm_log_table) == 9);

void install_tpm_event_log();
