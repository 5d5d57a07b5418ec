// The fake firmware's TPM and confidential-computing measurement services
// (TCG2 and CC protocols) and its RNG protocol. Each install_* puts a fresh
// protocol on a new handle of the current fake firmware and returns its
// script and record.
#pragma once
#include <stdint.h>

#include <deque>
#include <map>
#include <vector>

#include "efi_cc.h"
#include "efi_rng.h"
#include "efi_tcg2.h"
#include "fake_uefi.h"

namespace fake_uefi {

struct measured_event {
  uint64_t flags;
  uint64_t data;
  uint64_t length;
  std::vector<uint8_t> event;  // the whole record, as handed over
};

// What GetEventLog answers for one format.
struct event_log_answer {
  efi_status status = EFI_SUCCESS;
  efi_physical_addr location = 0;
  efi_physical_addr last_entry = 0;
};

struct measurement_fake {
  efi_status hash_status = EFI_SUCCESS;
  std::vector<measured_event> measured;
  // Formats not listed answer EFI_INVALID_PARAMETER.
  std::map<uint32_t, event_log_answer> logs;
  std::vector<uint32_t> log_requests;
  // Confidential computing only.
  efi_status map_status = EFI_SUCCESS;
  uint32_t register_index = 0;
  std::vector<uint32_t> mapped_pcrs;
};

measurement_fake &install_tcg2();
measurement_fake &install_cc();

struct rng_request {
  bool raw;  // the raw algorithm asked for (else the default: null)
  bool other_algorithm;
  uint32_t length;
};

struct rng_fake {
  // Answers in call order; when they run out, success. Each success fills
  // the buffer with the next bytes of a counting pattern from `next_byte`.
  std::deque<efi_status> answers;
  uint8_t next_byte = 0xA0;
  std::vector<rng_request> requests;
};

rng_fake &install_rng();

}  // namespace fake_uefi
