// Tagged-event measurement. The TCG2 protocol wins over the
// confidential-computing one; the latter maps the PCR to its own register.
#include "stub_measure.h"

#include "boot_string.h"
#include "efi_cc.h"
#include "efi_tcg2.h"
#include "saturating_add.h"
#include "stub_console.h"
#include "stub_locate.h"

// Indexed by measure_event, so the order must match that enum. Lengths count the NUL: "Varnu
// initrd" has 12 characters, hence 13.
const measure_event_row measure_event_rows[2] = {
    {9, 0x8F3B22EC, 13, "Varnu initrd"},
    {9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

constexpr uint32_t record_head = sizeof(efi_tcg2_event) + sizeof(tcg_pcclient_tagged_event);

// Hands the status back unchanged, so callers can warn and return in one statement.
efi_status measure_failed(uint32_t row, efi_status status) {
  stub_printk("\0014WARNING: Failed to measure data for event %d: 0x%lx\n", row, status);
  return status;
}

}  // namespace

efi_status tpm_measure_tagged_event(uint32_t data, uint32_t length, uint32_t row) {
  const measure_event_row &what = measure_event_rows[row];
  uint32_t size = saturating_add(record_head, what.description_length);

  // The header is put together on the stack first, because the register index may still fail to
  // resolve; those early returns then have no pool memory to free.
  efi_tcg2_event head = {};
  head.Size = size;
  head.Header.HeaderSize = sizeof(efi_tcg2_event_header);
  head.Header.HeaderVersion = 1;
  head.Header.EventType = EV_EVENT_TAG;

  auto *tcg2 = static_cast<efi_tcg2_protocol *>(stub_locate_protocol(EFI_TCG2_PROTOCOL_GUID));
  efi_cc_measurement_protocol *cc = nullptr;
  if (tcg2) {
    head.Header.PCRIndex = what.pcr;
  } else {
    cc = static_cast<efi_cc_measurement_protocol *>(stub_locate_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID));
    if (!cc) return EFI_UNSUPPORTED;
    uint32_t register_index = 0;
    // The confidential-computing service has its own register numbering, so the row's PCR is
    // translated and the result takes the place of the PCR index in the header.
    efi_status status = cc->MapPcrToMrIndex(cc, what.pcr, &register_index);
    if (status != EFI_SUCCESS) return measure_failed(row, status);
    head.Header.PCRIndex = register_index;
  }

  efi_tcg2_event *record = nullptr;
  efi_status status =
      stub_boot_services()->AllocatePool(EfiLoaderData, size, reinterpret_cast<void **>(&record));
  if (status != EFI_SUCCESS) return measure_failed(row, status);

  memcpy(record, &head, sizeof(head));
  // The event data is the identifier and description length, followed directly by the description;
  // record_head plus that length is exactly the size allocated.
  tcg_pcclient_tagged_event tag = {what.tagged_event_id, what.description_length};
  memcpy(record->Event, &tag, sizeof(tag));
  memcpy(record->Event + sizeof(tag), what.description, what.description_length);

  // Flags 0: the data is hashed as a plain buffer.
  if (tcg2)
    status = tcg2->HashLogExtendEvent(tcg2, 0, data, length, record);
  else
    status = cc->HashLogExtendEvent(cc, 0, data, length, record);
  // A failure is only reported here, without returning, so that the record is freed on both
  // outcomes.
  if (status != EFI_SUCCESS) measure_failed(row, status);
  stub_boot_services()->FreePool(record);
  return status;
}
