// Tagged-event measurement into PCR 9: the record the firmware receives,
// which protocol is used, and the failures that only warn.
#include "fake_measurement.h"
#include "platform_state_fixture.h"
#include "stub_measure.h"

namespace {

using fake_uefi::service;

std::vector<uint8_t> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The record as the TCG PC Client tagged-event layout fixes it.
std::vector<uint8_t> tagged_record(uint32_t pcr, uint32_t id, const char *text) {
  // The NUL counts as part of the text: "Varnu initrd" has 12 characters and gives 13.
  uint32_t length = uint32_t(strlen(text)) + 1;
  std::vector<uint8_t> r;
  auto put = [&](const std::vector<uint8_t> &b) { r.insert(r.end(), b.begin(), b.end()); };
  // The total covers itself: 4 bytes here, 14 for the next four fields, 8 for the id and the text
  // length, then the text. For "Varnu initrd" that is 26 + 13 = 39.
  put(le32(26 + length));
  // The header size also counts its own field: 4 + 2 + 4 + 4 = 14, up to and including the 6.
  put(le32(14));
  put({1, 0});
  put(le32(pcr));
  put(le32(6));
  put(le32(id));
  put(le32(length));
  r.insert(r.end(), text, text + length);
  return r;
}

class measure_test : public platform_state_test {};

TEST_F(measure_test, rows_give_tagged_events_into_pcr_9) {
  struct row_case {
    uint32_t row;
    uint32_t id;
    const char *description;
    size_t record_size;
  } cases[] = {
      {measure_initrd, 0x8F3B22EC, "Varnu initrd", 39},
      {measure_load_options, 0x8F3B22ED, "LOADED_IMAGE::LoadOptions", 52},
  };
  for (const row_case &c : cases) {
    SCOPED_TRACE(c.description);
    // Starts each row on fresh firmware, so that exactly one measured event is expected every
    // time.
    SetUp();
    fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
    EXPECT_EQ(tpm_measure_tagged_event(0x12345678, 0x9ABC, c.row), EFI_SUCCESS);
    ASSERT_EQ(tpm.measured.size(), 1u);
    const fake_uefi::measured_event &e = tpm.measured[0];
    EXPECT_EQ(e.flags, 0u);
    // Address and length have to arrive unchanged. They are arbitrary numbers with no buffer
    // behind them, so measuring must not read the data itself.
    EXPECT_EQ(e.data, 0x12345678u);
    EXPECT_EQ(e.length, 0x9ABCu);
    EXPECT_EQ(e.event.size(), c.record_size);
    EXPECT_EQ(e.event, tagged_record(9, c.id, c.description));
    // The record is only needed during the firmware call and must be freed on success too.
    EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
    EXPECT_EQ(console(), "");
  }
}

TEST_F(measure_test, record_is_loader_data_pool) {
  fake_uefi::install_tcg2();
  tpm_measure_tagged_event(0x1000, 1, measure_initrd);
  // One allocation of exactly the record's 39 bytes, with no slack.
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].type, uint32_t(EfiLoaderData));
  EXPECT_EQ(allocations[0].size, 39u);
}

TEST_F(measure_test, tcg2_wins_over_confidential_computing) {
  // The losing protocol is installed first and stays available, so the result comes from a
  // preference and not from a missing protocol.
  fake_uefi::measurement_fake &cc = fake_uefi::install_cc();
  fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
  EXPECT_EQ(tpm_measure_tagged_event(0x2000, 16, measure_load_options), EFI_SUCCESS);
  EXPECT_EQ(tpm.measured.size(), 1u);
  EXPECT_TRUE(cc.measured.empty());
  EXPECT_TRUE(cc.mapped_pcrs.empty());
}

TEST_F(measure_test, confidential_computing_gets_the_mapped_register) {
  fake_uefi::measurement_fake &cc = fake_uefi::install_cc();
  // Differs from PCR 9 on purpose: the record has to carry the mapped 3, while the mapping request
  // still names 9.
  cc.register_index = 3;
  EXPECT_EQ(tpm_measure_tagged_event(0x3000, 7, measure_initrd), EFI_SUCCESS);
  EXPECT_EQ(cc.mapped_pcrs, std::vector<uint32_t>{9});
  ASSERT_EQ(cc.measured.size(), 1u);
  EXPECT_EQ(cc.measured[0].event, tagged_record(3, 0x8F3B22EC, "Varnu initrd"));
  EXPECT_EQ(cc.measured[0].data, 0x3000u);
}

TEST_F(measure_test, no_protocol_is_unsupported_and_silent) {
  EXPECT_EQ(tpm_measure_tagged_event(0x3000, 7, measure_initrd), EFI_UNSUPPORTED);
  // The protocol lookup comes before the allocation, so a machine without either protocol costs no
  // pool request.
  EXPECT_TRUE(allocations.empty());
  EXPECT_EQ(console(), "");
}

// Measuring is optional for the boot but not silent: each failure returns the firmware's own
// status and prints one warning with the row number.
TEST_F(measure_test, failures_warn_with_row_and_status) {
  enum class fault { hash, allocate, map };
  struct failure_case {
    const char *name;
    bool cc;
    fault where;
    efi_status status;
    // The status as a 32-bit value with the error bit on top: EFI_VOLUME_CORRUPTED is error 10 and
    // prints as 8000000a.
    const char *hex_status;
    uint32_t row;
  } cases[] = {
      {"tpm_hash", false, fault::hash, EFI_DEVICE_ERROR, "80000007", measure_load_options},
      {"cc_hash", true, fault::hash, EFI_VOLUME_CORRUPTED, "8000000a", measure_initrd},
      {"allocation", false, fault::allocate, EFI_OUT_OF_RESOURCES, "80000009", measure_initrd},
      {"register_map", true, fault::map, EFI_INVALID_PARAMETER, "80000002", measure_load_options},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake_uefi::measurement_fake &m = c.cc ? fake_uefi::install_cc() : fake_uefi::install_tcg2();
    if (c.where == fault::hash)
      m.hash_status = c.status;
    else if (c.where == fault::map)
      m.map_status = c.status;
    else
      fake_uefi::inject_fault(service::allocate_pool, c.status);
    EXPECT_EQ(tpm_measure_tagged_event(0x4000, 4, c.row), c.status);
    EXPECT_EQ(console(), "EFI stub: WARNING: Failed to measure data for event " + std::to_string(c.row) +
                             ": 0x" + c.hex_status + "\r\n");
    // After a failed hash the record already exists and must still be freed.
    EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
    // The register goes into the record, so it is mapped first; when that fails, nothing has been
    // allocated yet.
    if (c.where == fault::map) {
      EXPECT_TRUE(allocations.empty());
    }
  }
}

}  // namespace
