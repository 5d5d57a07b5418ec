// The log is copied from its first byte to the end of its last event; the
// firmware tells where the last event starts, its size follows from its
// format.
#include "stub_tpm_log.h"

#include "boot_string.h"
#include "efi_cc.h"
#include "efi_tcg2.h"
#include "physical_memory.h"
#include "stub_config_table.h"
#include "stub_console.h"
#include "stub_locate.h"
#include "stub_rollback.h"
#include "tcg_event_size.h"

namespace {

// A TCG 1.2 event: PCR, type, SHA-1 digest, event size, event data.
constexpr uint32_t tcg1_event_size_offset = 28;
constexpr uint32_t tcg1_event_head = 32;
// The 12 bytes allocated beyond the log: the table head and zero padding.
constexpr uint32_t table_extra = 12;

uint64_t last_event_size(uint8_t format, uint32_t last, const spec_id_event &spec_id) {
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2)
    return tcg1_event_head + static_cast<uint64_t>(phys_read32(last + tcg1_event_size_offset));
  return tcg2_event_size(last, spec_id, tcg_address_space_end);
}

uint32_t final_events_preboot_size(const efi_tcg2_final_events_table *final_events,
                                   const spec_id_event &spec_id) {
  if (!final_events || !final_events->NumberOfEvents) return 0;
  int32_t count = static_cast<int32_t>(final_events->NumberOfEvents);
  uint32_t event = reinterpret_cast<uintptr_t>(final_events) + sizeof(*final_events);
  uint32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t size = tcg2_event_size(event, spec_id, tcg_address_space_end);
    if (!size) break;
    total += size;
    event += size;
  }
  return total;
}

}  // namespace

void install_tpm_event_log() {
  efi_physical_addr location = 0, last = 0;
  bool truncated = false;
  uint8_t format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  const efi_tcg2_final_events_table *final_events = nullptr;

  if (auto *tcg2 = static_cast<efi_tcg2_protocol *>(stub_locate_protocol(EFI_TCG2_PROTOCOL_GUID))) {
    efi_status status =
        tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated);
    if (status == EFI_SUCCESS && location) {
      final_events = static_cast<const efi_tcg2_final_events_table *>(
          stub_get_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    } else {
      format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
      if (tcg2->GetEventLog(tcg2, format, &location, &last, &truncated) != EFI_SUCCESS) return;
    }
  } else {
    auto *cc =
        static_cast<efi_cc_measurement_protocol *>(stub_locate_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID));
    if (!cc) return;
    if (cc->GetEventLog(cc, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated) != EFI_SUCCESS)
      return;
    final_events = static_cast<const efi_tcg2_final_events_table *>(
        stub_get_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID));
  }
  if (!location) return;

  uint32_t first = static_cast<uint32_t>(location);
  // Read only for a crypto-agile log, whose first event it is.
  spec_id_event spec_id{};
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) spec_id = read_spec_id_event(first, tcg_address_space_end);
  // A last entry below the log's start, or a log that with the table's head
  // passes 4 GiB, asks for more than any pool holds instead of wrapping
  // into a small buffer that the copy would overrun.
  uint64_t log_size = 0;
  bool fits = true;
  if (last) {
    uint64_t distance = last - location;
    fits = last >= location && distance <= 0xFFFFFFFFu;
    if (fits) log_size = distance + last_event_size(format, static_cast<uint32_t>(last), spec_id);
  }
  uint32_t request = !fits || log_size > 0xFFFFFFFFu - table_extra
                         ? 0xFFFFFFFFu
                         : static_cast<uint32_t>(log_size) + table_extra;

  tpm_log_table *table = nullptr;
  efi_boot_services *bs = stub_boot_services();
  if (bs->AllocatePool(EfiACPIReclaimMemory, request, reinterpret_cast<void **>(&table)) != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Unable to allocate memory for event log\n");
    return;
  }

  uint32_t preboot = final_events_preboot_size(final_events, spec_id);
  memset(table, 0, request);
  table->log_size = static_cast<uint32_t>(log_size);
  table->final_events_preboot_size = preboot;
  table->log_format = format;
  memcpy(table->log, phys_bytes(first), static_cast<uint32_t>(log_size));

  void *previous = stub_get_config_table(TPM_LOG_TABLE_GUID);
  if (bs->InstallConfigurationTable(&TPM_LOG_TABLE_GUID, table) != EFI_SUCCESS) {
    bs->FreePool(table);
    return;
  }
  rollback_note_pool(table);
  rollback_note_table(&TPM_LOG_TABLE_GUID, previous, 1);
}
