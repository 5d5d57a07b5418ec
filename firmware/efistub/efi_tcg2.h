// UEFI's TCG2 protocol (TCG): measuring data
// into the TPM's PCRs and reading the firmware's event log.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "efi.h"

constexpr efi_guid EFI_TCG2_PROTOCOL_GUID =
    efi_make_guid(0x607f766c, 0x7455, 0x42be, 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f);
constexpr efi_guid EFI_TCG2_FINAL_EVENTS_TABLE_GUID =
    efi_make_guid(0x1e2ed096, 0x30e2, 0x4254, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25);

constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;
constexpr uint32_t EV_EVENT_TAG = 6;

// The event handed to HashLogExtendEvent: size, a 14-byte header, then the
// event data; packed. The confidential-computing event has the same layout
// with a measurement register in place of the PCR.
struct __attribute__((packed)) efi_tcg2_event_header {
  uint32_t HeaderSize;
  uint16_t HeaderVersion;
  uint32_t PCRIndex;
  uint32_t EventType;
};
struct __attribute__((packed)) efi_tcg2_event {
  uint32_t Size;
  efi_tcg2_event_header Header;
  uint8_t Event[];
};
static_assert(sizeof(efi_tcg2_event_header) == 14);
static_assert(offsetof(efi_tcg2_event, Header.PCRIndex) == 10);
static_assert(offsetof(efi_tcg2_event, Event) == 18);

// Event data of a TCG PC Client tagged event.
struct __attribute__((packed)) tcg_pcclient_tagged_event {
  uint32_t taggedEventID;
  uint32_t taggedEventDataSize;
  uint8_t taggedEventData[];
};
static_assert(sizeof(tcg_pcclient_tagged_event) == 8);

// Head of the final-events table: events the firmware logged after the log
// was first handed out, in crypto-agile form from offset 16.
struct efi_tcg2_final_events_table {
  alignas(8) uint64_t Version;
  alignas(8) uint64_t NumberOfEvents;
};
static_assert(offsetof(efi_tcg2_final_events_table, NumberOfEvents) == 8);
static_assert(sizeof(efi_tcg2_final_events_table) == 16);

struct efi_tcg2_protocol;
typedef efi_status(EFIAPI *efi_tcg2_get_capability_fn)(efi_tcg2_protocol *self, void *capability);
typedef efi_status(EFIAPI *efi_tcg2_get_event_log_fn)(efi_tcg2_protocol *self, uint32_t format,
                                                      efi_physical_addr *location,
                                                      efi_physical_addr *last_entry, bool *truncated);
typedef efi_status(EFIAPI *efi_tcg2_hash_log_extend_event_fn)(efi_tcg2_protocol *self, uint64_t flags,
                                                              efi_physical_addr data, uint64_t data_length,
                                                              efi_tcg2_event *event);
struct efi_tcg2_protocol {
  efi_tcg2_get_capability_fn GetCapability;
  efi_tcg2_get_event_log_fn GetEventLog;
  efi_tcg2_hash_log_extend_event_fn HashLogExtendEvent;
  void *SubmitCommand;
  void *GetActivePcrBanks;
  void *SetActivePcrBanks;
  void *GetResultOfSetActivePcrBanks;
};
static_assert(offsetof(efi_tcg2_protocol, HashLogExtendEvent) == 8);
