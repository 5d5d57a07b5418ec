// TCG2, CC and RNG protocols of the fake firmware. One instance of each,
// renewed by its install_*.
#include "fake_measurement.h"

#include "fake_internal.h"

namespace fake_uefi {
namespace {

// Plays the measurement and random-number protocols from static records that hold both the
// scripted answers and the calls received. TCG2 and CC share the log and hash helpers but each
// passes its own record, so their calls never mix. The callbacks ignore the protocol pointer and
// go straight to the statics. Installing clears a record in place, so answers must be scripted
// through the returned reference afterwards, and a reference from an earlier install sees the
// cleared state.
measurement_fake tcg2_state, cc_state;
efi_tcg2_protocol tcg2_protocol;
efi_cc_measurement_protocol cc_protocol;
rng_fake rng_state;
efi_rng_protocol rng_protocol;

efi_status log_answer(measurement_fake &fake, uint32_t format, efi_physical_addr *location,
                      efi_physical_addr *last, bool *truncated) {
  fake.log_requests.push_back(format);
  auto it = fake.logs.find(format);
  // The request is already noted, but the outputs stay untouched for an unlisted format. A listed
  // one fills them even when its scripted status is an error.
  if (it == fake.logs.end()) return EFI_INVALID_PARAMETER;
  *location = it->second.location;
  *last = it->second.last_entry;
  *truncated = false;
  return it->second.status;
}

efi_status hash(measurement_fake &fake, uint64_t flags, efi_physical_addr data, uint64_t length,
                const efi_tcg2_event *event) {
  auto *bytes = reinterpret_cast<const uint8_t *>(event);
  // Copies the record from its first byte, so event->Size must count the header as well as the
  // data, and the caller may free the event afterwards. The measured data itself is not read; only
  // its address and length are kept.
  fake.measured.push_back({flags, data, length, std::vector<uint8_t>(bytes, bytes + event->Size)});
  return fake.hash_status;
}

efi_status EFIAPI tcg2_get_event_log(efi_tcg2_protocol *, uint32_t format, efi_physical_addr *location,
                                     efi_physical_addr *last, bool *truncated) {
  detail::note_call("Tcg2.GetEventLog");
  return log_answer(tcg2_state, format, location, last, truncated);
}

efi_status EFIAPI tcg2_hash(efi_tcg2_protocol *, uint64_t flags, efi_physical_addr data, uint64_t length,
                            efi_tcg2_event *event) {
  detail::note_call("Tcg2.HashLogExtendEvent");
  return hash(tcg2_state, flags, data, length, event);
}

efi_status EFIAPI cc_get_event_log(efi_cc_measurement_protocol *, uint32_t format,
                                   efi_physical_addr *location, efi_physical_addr *last, bool *truncated) {
  detail::note_call("Cc.GetEventLog");
  return log_answer(cc_state, format, location, last, truncated);
}

efi_status EFIAPI cc_hash(efi_cc_measurement_protocol *, uint64_t flags, efi_physical_addr data,
                          uint64_t length, efi_cc_event *event) {
  detail::note_call("Cc.HashLogExtendEvent");
  return hash(cc_state, flags, data, length, event);
}

efi_status EFIAPI cc_map(efi_cc_measurement_protocol *, uint32_t pcr, uint32_t *index) {
  detail::note_call("Cc.MapPcrToMrIndex");
  cc_state.mapped_pcrs.push_back(pcr);
  // Every PCR gets the same scripted index, and a failing status leaves *index unwritten.
  if (cc_state.map_status == EFI_SUCCESS) *index = cc_state.register_index;
  return cc_state.map_status;
}

efi_status EFIAPI rng_get(efi_rng_protocol *, const efi_guid *algorithm, efi_uintn length, uint8_t *out) {
  detail::note_call("Rng.GetRNG");
  bool raw = algorithm && efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW);
  // A null algorithm sets neither flag, the raw GUID sets the first, and any other GUID sets the
  // second.
  rng_state.requests.push_back({raw, algorithm && !raw, length});
  efi_status status = EFI_SUCCESS;
  // Each call uses up one answer. A failure leaves the buffer and the pattern alone, so with one
  // error queued, the second call for 4 bytes gets A0 A1 A2 A3 and the third starts at A4; after
  // FF the byte wraps to 00.
  if (!rng_state.answers.empty()) {
    status = rng_state.answers.front();
    rng_state.answers.pop_front();
  }
  if (status == EFI_SUCCESS)
    for (efi_uintn i = 0; i < length; ++i) out[i] = rng_state.next_byte++;
  return status;
}

}  // namespace

measurement_fake &install_tcg2() {
  tcg2_state = {};
  tcg2_protocol = {};
  tcg2_protocol.GetEventLog = tcg2_get_event_log;
  tcg2_protocol.HashLogExtendEvent = tcg2_hash;
  install_protocol(new_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2_protocol);
  return tcg2_state;
}

measurement_fake &install_cc() {
  cc_state = {};
  cc_protocol = {};
  cc_protocol.GetEventLog = cc_get_event_log;
  cc_protocol.HashLogExtendEvent = cc_hash;
  cc_protocol.MapPcrToMrIndex = cc_map;
  install_protocol(new_handle(), EFI_CC_MEASUREMENT_PROTOCOL_GUID, &cc_protocol);
  return cc_state;
}

rng_fake &install_rng() {
  rng_state = {};
  rng_protocol = {};
  rng_protocol.GetRNG = rng_get;
  install_protocol(new_handle(), EFI_RNG_PROTOCOL_GUID, &rng_protocol);
  return rng_state;
}

}  // namespace fake_uefi
