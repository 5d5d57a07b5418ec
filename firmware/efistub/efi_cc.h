// The confidential-computing measurement protocol: TCG2-like measurement
// into a guest's measurement registers, to which PCRs are mapped.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "efi.h"
#include "efi_tcg2.h"

// Gives the binary shape of a firmware service that hashes data, logs it and extends a measurement
// register. A caller reaches it through a table of four function pointers and passes that table
// back as self. MapPcrToMrIndex turns a PCR number into a register index, which goes into the
// event's PCRIndex field before HashLogExtendEvent is called.
constexpr efi_guid EFI_CC_MEASUREMENT_PROTOCOL_GUID =
    efi_make_guid(0x96751a3d, 0x72f4, 0x41a6, 0xa7, 0x94, 0xed, 0x5d, 0x0e, 0x67, 0xae, 0x6b);
constexpr efi_guid EFI_CC_FINAL_EVENTS_TABLE_GUID =
    efi_make_guid(0xdd4a4648, 0x2de7, 0x4665, 0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4, 0x46);

// Laid out as the TCG2 event, the PCR field holding the register.
typedef efi_tcg2_event efi_cc_event;

struct efi_cc_measurement_protocol;
typedef efi_status(EFIAPI *efi_cc_get_capability_fn)(efi_cc_measurement_protocol *self, void *capability);
typedef efi_status(EFIAPI *efi_cc_get_event_log_fn)(efi_cc_measurement_protocol *self, uint32_t format,
                                                    efi_physical_addr *location,
                                                    efi_physical_addr *last_entry, bool *truncated);
typedef efi_status(EFIAPI *efi_cc_hash_log_extend_event_fn)(efi_cc_measurement_protocol *self, uint64_t flags,
                                                            efi_physical_addr data, uint64_t data_length,
                                                            efi_cc_event *event);
typedef efi_status(EFIAPI *efi_cc_map_pcr_to_mr_index_fn)(efi_cc_measurement_protocol *self, uint32_t pcr,
                                                          uint32_t *mr_index);
struct efi_cc_measurement_protocol {
  efi_cc_get_capability_fn GetCapability;
  efi_cc_get_event_log_fn GetEventLog;
  efi_cc_hash_log_extend_event_fn HashLogExtendEvent;
  efi_cc_map_pcr_to_mr_index_fn MapPcrToMrIndex;
};
// Three 4-byte pointers come first, 3 * 4 = 12, so this holds only in a 32-bit build; a slot added
// or removed above would send calls to the wrong service.
static_assert(offsetof(efi_cc_measurement_protocol, MapPcrToMrIndex) == 12);
