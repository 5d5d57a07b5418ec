// The TPM event log table: which protocol and format, how far the copy
// reaches, the final-events preboot size and the failures.
#include <sys/mman.h>

#include "efi_cc.h"
#include "efi_tcg2.h"
#include "fake_measurement.h"
#include "platform_state_fixture.h"
#include "stub_tpm_log.h"
#include "tcg_event_size.h"

namespace {

using bytes = std::vector<uint8_t>;
using fake_uefi::service;

// Builds TCG event logs byte by byte and checks how tcg2_event_size measures their events and how
// install_tpm_event_log copies them into a configuration table. A test adds events to an
// event_log, lets a fake TCG2 or confidential computing protocol answer with the addresses of the
// log and its last entry, runs the install and reads the table back. In those answers index 2 is
// the crypto-agile format and index 1 the TCG 1.2 one. Addresses point straight into the byte
// vectors, so a vector must not reallocate once its address has been given out.
constexpr uint16_t sha1 = 0x0004, sha256 = 0x000B;

// Integers are stored lowest byte first whatever the host does: 37 becomes 25 00 00 00 in hex.
void put32(bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(bytes &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// A log in test memory (addresses are pointers in the 32-bit test process).
struct event_log {
  bytes data = bytes();
  uint32_t address() const { return uint32_t(reinterpret_cast<uintptr_t>(data.data())); }
  uint32_t at(size_t offset) const { return address() + uint32_t(offset); }
  // The sum is 64 bits wide, so a log ending at the top of the 32-bit address space does not wrap
  // to a low end.
  uint64_t end() const { return address() + uint64_t(data.size()); }
  // The size of the event at offset, judged against the first event, with
  // nothing read from beyond the log.
  uint32_t event_size(size_t offset) const {
    // The Spec ID event is read again on each call, so a test can damage it and measure the same
    // event once more. A result of 0 means the event could not be measured.
    return tcg2_event_size(at(offset), read_spec_id_event(address(), end()), end());
  }

  // TCG 1.2-format event: PCR, type, SHA-1 digest, event size, data.
  size_t add_tcg1(uint32_t pcr, uint32_t type, const bytes &event_data, uint8_t digest_byte = 0) {
    // The start offset is returned because the protocols report where the last entry begins, not
    // where the log ends.
    size_t start = data.size();
    put32(data, pcr);
    put32(data, type);
    // This puts the digest at offset 8, the event size at 28 and the data at 32, which are the
    // offsets the tests patch directly.
    data.insert(data.end(), 20, digest_byte);
    put32(data, uint32_t(event_data.size()));
    data.insert(data.end(), event_data.begin(), event_data.end());
    return start;
  }
  // The Spec ID event that opens a crypto-agile log, listing SHA-1 and
  // SHA-256 unless told otherwise.
  size_t add_spec_id(const char *signature = "Spec ID Event03",
                     const std::vector<tcg_digest_algorithm> &algorithms = {{sha1, 20}, {sha256, 32}}) {
    // The signature takes 16 bytes. "Spec ID Event03" fills 15 and the last stays 0 as its
    // terminator; a longer string than 16 would overrun the vector.
    bytes spec_id(16, 0);
    memcpy(spec_id.data(), signature, strlen(signature));
    put32(spec_id, 0);                            // platform class
    spec_id.insert(spec_id.end(), {0, 2, 0, 1});  // versions, UINTN size
    // The count sits 24 bytes into the data, so at offset 32 + 24 = 56 when this event opens the
    // log.
    put32(spec_id, uint32_t(algorithms.size()));
    for (const tcg_digest_algorithm &a : algorithms) {
      put16(spec_id, a.id);
      put16(spec_id, a.digest_size);
    }
    spec_id.push_back(0);  // vendor information size
    // With two algorithms the data is 28 + 2 * 4 + 1 = 37 bytes and the whole event 69. Type 3 is
    // EV_NO_ACTION, which goes with PCR 0 and an all-zero digest.
    return add_tcg1(0, 3, spec_id);
  }
  // A crypto-agile event with a digest of each algorithm given (SHA-1
  // digests are 20 bytes, all others 32).
  size_t add_event2(uint32_t type, const std::vector<uint16_t> &algorithms, uint32_t event_size) {
    size_t start = data.size();
    put32(data, 8);
    put32(data, type);
    put32(data, uint32_t(algorithms.size()));
    for (uint16_t a : algorithms) {
      put16(data, a);
      data.insert(data.end(), a == sha1 ? 20 : 32, 0xD1);
    }
    put32(data, event_size);
    data.insert(data.end(), event_size, 0xE5);
    return start;
  }
};

// A crypto-agile event of SHA-1 and SHA-256 digests with n data bytes.
constexpr uint32_t event2_size(uint32_t n) { return 12 + 22 + 34 + 4 + n; }

class tpm_log_test : public platform_state_test {
 protected:
  void SetUp() override {
    platform_state_test::SetUp();
    log = event_log();
    log.data.reserve(4096);  // addresses stay put while events are added
    finals = event_log();
    finals.data.reserve(4096);
    // The final events table opens with an 8-byte version and an 8-byte event count; its events
    // start at offset 16.
    finals.data.assign(16, 0);
  }
  static tpm_log_table *installed() {
    return static_cast<tpm_log_table *>(fake_uefi::config_table(TPM_LOG_TABLE_GUID));
  }
  void set_final_count(uint64_t count) {
    // The count is independent of the events really added, so a test can claim fewer than there
    // are.
    for (int i = 0; i < 8; ++i) finals.data[8 + i] = uint8_t(count >> (8 * i));
  }
  // A crypto-agile log of the Spec ID event and two events.
  size_t crypto_agile_log() {
    log.add_spec_id();
    log.add_event2(1, {sha1, sha256}, 5);
    // The returned offset is 69 + 77 = 146, and the log ends at 146 + 81 = 227.
    return log.add_event2(0xD, {sha1, sha256}, 9);
  }
  void expect_copy(const tpm_log_table *t, uint32_t size, uint32_t preboot, uint8_t format) {
    // ASSERT_NE leaves this helper at once, so the checks below never follow a null table.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->log_size, size);
    EXPECT_EQ(t->final_events_preboot_size, preboot);
    EXPECT_EQ(t->log_format, format);
    EXPECT_EQ(bytes(t->log, t->log + size), bytes(log.data.begin(), log.data.begin() + size));
    // The allocation is 12 bytes more than the log, but the log starts right after two 32-bit
    // sizes and the format byte, at offset 9. The 3 bytes left at the end must be zero.
    EXPECT_EQ(bytes(t->log + size, t->log + size + 3), bytes(3, 0));
  }
  event_log log, finals;
};

TEST_F(tpm_log_test, event_size_follows_the_spec_id_event) {
  size_t last = crypto_agile_log();
  EXPECT_EQ(log.event_size(last), event2_size(9));
  size_t sha1_only = log.add_event2(1, {sha1}, 0);  // digest count differs
  // An algorithm missing from the Spec ID table has no known digest length, so nothing after it
  // can be located.
  size_t unknown = log.add_event2(1, {sha1, 0x0012}, 4);
  // Type 0 with no data counts as a blank entry and sizes to 0; either a type or a single data
  // byte is enough to make it an event, as the next two show.
  size_t blank = log.add_event2(0, {sha1, sha256}, 0);
  // The digests are in the opposite order to the table, so their lengths must be looked up by
  // algorithm and not by position.
  size_t typeless = log.add_event2(0, {sha256, sha1}, 1);
  size_t dataless = log.add_event2(3, {sha1, sha256}, 0);
  EXPECT_EQ(log.event_size(sha1_only), 0u);
  EXPECT_EQ(log.event_size(unknown), 0u);
  EXPECT_EQ(log.event_size(blank), 0u);
  EXPECT_EQ(log.event_size(typeless), event2_size(1));
  EXPECT_EQ(log.event_size(dataless), event2_size(0));
  // An event whose data reaches past the end of what may be read.
  spec_id_event spec_id = read_spec_id_event(log.address(), log.end());
  EXPECT_EQ(tcg2_event_size(log.at(dataless), spec_id, log.end()), event2_size(0));
  // dataless is the last event in the log, so it ends exactly at the limit, and lowering the limit
  // by one byte cuts it.
  EXPECT_EQ(tcg2_event_size(log.at(dataless), spec_id, log.end() - 1), 0u);
}

TEST_F(tpm_log_test, spec_id_fields_are_read_within_its_declared_size) {
  // The Spec ID event's data: signature 16, platform class 4, versions 4,
  // algorithm count 4, two table entries 8, vendor size 1.
  struct declared_case {
    const char *name;
    uint32_t data_size;
    uint32_t algorithm_count;
    bool valid;
  } cases[] = {
      {"whole", 37, 2, true},
      {"vendor size outside", 36, 2, true},
      {"table entry cut", 35, 2, false},
      {"count outside", 27, 2, false},
      {"signature cut", 15, 2, false},
      {"count past the table", 37, 3, false},
  };
  for (const declared_case &c : cases) {
    SCOPED_TRACE(c.name);
    log = event_log();
    log.data.reserve(4096);
    log.add_spec_id();
    // Only the declared size changes. All the bytes stay in place, so the result depends on the
    // declaration and not on missing memory.
    memcpy(&log.data[28], &c.data_size, 4);
    memcpy(&log.data[56], &c.algorithm_count, 4);
    // The event carries as many digests as the table claims, so a differing count cannot be what
    // makes it size to 0.
    std::vector<uint16_t> digests(c.algorithm_count, sha256);
    digests[0] = sha1;
    size_t event = log.add_event2(1, digests, 5);
    EXPECT_EQ(log.event_size(event) != 0, c.valid);
  }
}

TEST_F(tpm_log_test, algorithm_table_lookup) {
  struct table_case {
    const char *name;
    std::vector<tcg_digest_algorithm> table;
    uint32_t size;  // of an event with a 32-byte digest per entry and 5 data bytes
  } cases[] = {
      {"first entry of an algorithm counts", {{sha256, 32}, {sha256, 20}}, 12 + 2 * 34 + 4 + 5},
      {"most different algorithms", {}, 12 + spec_id_algorithms_max * 34 + 4 + 5},
      {"one more", {}, 0},
  };
  // The IDs are all different, so each entry takes up a place of its own and the table is exactly
  // full.
  for (uint16_t i = 0; i < spec_id_algorithms_max; ++i) cases[1].table.push_back({uint16_t(0x100 + i), 32});
  cases[2].table = cases[1].table;
  // One algorithm over the limit makes every event size to 0, not just those that use the extra
  // one.
  cases[2].table.push_back({0x200, 32});
  for (const table_case &c : cases) {
    SCOPED_TRACE(c.name);
    log = event_log();
    log.data.reserve(4096);
    log.add_spec_id("Spec ID Event03", c.table);
    std::vector<uint16_t> digests;
    for (const tcg_digest_algorithm &a : c.table) digests.push_back(a.id);
    EXPECT_EQ(log.event_size(log.add_event2(1, digests, 5)), c.size);
  }
}

TEST_F(tpm_log_test, spec_id_count_past_the_event_reads_nothing_beyond_it) {
  // The log is the Spec ID event alone, ending at an inaccessible page; it
  // claims 65,536 algorithms, and a final event carries as many digests.
  constexpr size_t page = 4096;
  void *area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // With the second page closed, any read past the Spec ID event faults at once instead of
  // returning stray bytes.
  ASSERT_EQ(mprotect(static_cast<uint8_t *>(area) + page, page, PROT_NONE), 0);
  log.add_spec_id();
  uint32_t count = 0x10000;
  memcpy(&log.data[56], &count, 4);
  // The 69 bytes are placed so that the last one is also the last of the readable page. The count
  // has to be patched before the copy below, since the code under test reads only this copy.
  uint8_t *spec_id = static_cast<uint8_t *>(area) + page - log.data.size();
  memcpy(spec_id, log.data.data(), log.data.size());
  uint32_t location = uint32_t(reinterpret_cast<uintptr_t>(spec_id));
  fake_uefi::install_tcg2().logs[2] = {EFI_SUCCESS, location, location};
  // 65,536 digests of 34 bytes go far beyond the 4096 reserved, so the vector moves. Its address
  // is therefore taken only afterwards, when the table is registered.
  finals.add_event2(1, std::vector<uint16_t>(count, 0x0012), 0);
  set_final_count(1);
  fake_uefi::add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, finals.data.data());
  install_tpm_event_log();
  ASSERT_NE(installed(), nullptr);
  EXPECT_EQ(installed()->log_size, 0u);  // the last entry sizes to 0
  EXPECT_EQ(installed()->final_events_preboot_size, 0u);
  munmap(area, 2 * page);
}

TEST_F(tpm_log_test, invalid_spec_id_event_sizes_every_event_to_0) {
  struct spec_fault {
    const char *name;
    size_t offset;  // in the Spec ID event
    uint8_t value;
  } faults[] = {
      {"pcr", 0, 1},
      {"event_type", 4, 4},
      {"digest", 8 + 19, 1},
      {"signature", 32 + 14, '4'},
      {"signature_nul", 32 + 15, 'x'},
      {"no_algorithms", 56, 0},
  };
  for (const spec_fault &f : faults) {
    SCOPED_TRACE(f.name);
    log = event_log();
    log.data.reserve(4096);
    size_t last = crypto_agile_log();
    // Measuring the event first proves that the later 0 comes from the changed field alone.
    EXPECT_NE(log.event_size(last), 0u);
    log.data[f.offset] = f.value;
    if (f.offset == 56) memset(&log.data[56], 0, 4);
    EXPECT_EQ(log.event_size(last), 0u);
  }
}

TEST_F(tpm_log_test, crypto_agile_log_with_final_events) {
  size_t last = crypto_agile_log();
  fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
  // The answer is a status, the start of the log and the start of its last entry, so the installer
  // has to size that last entry itself to find the end.
  tpm.logs[2] = {EFI_SUCCESS, log.address(), log.at(last)};
  finals.add_event2(1, {sha1, sha256}, 3);
  finals.add_event2(1, {sha1, sha256}, 10);
  finals.add_event2(1, {sha1, sha256}, 20);  // beyond NumberOfEvents
  set_final_count(2);
  fake_uefi::add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, finals.data.data());

  install_tpm_event_log();
  uint32_t size = uint32_t(last) + event2_size(9);
  // The log is 146 + 81 = 227 bytes. The two counted final events add up to 75 + 82 = 157; the
  // third, of 92, must not be included.
  expect_copy(installed(), size, event2_size(3) + event2_size(10), 2);
  EXPECT_EQ(tpm.log_requests, std::vector<uint32_t>{2});
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].type, uint32_t(EfiACPIReclaimMemory));
  // 227 bytes of log and 12 for the table make 239.
  EXPECT_EQ(allocations[0].size, size + 12);
  EXPECT_EQ(console(), "");
}

TEST_F(tpm_log_test, final_events_walk_limits) {
  struct walk_case {
    const char *name;
    uint64_t count;
    uint16_t second_algorithm;
    uint32_t second_type;
    uint32_t preboot;
  } cases[] = {
      {"unknown_algorithm_stops", 3, 0x0012, 1, event2_size(3)},
      {"blank_event_stops", 3, sha256, 0, event2_size(3)},
      {"low_32_bits_negative_walk_none", 0x80000000u, sha256, 1, 0},
      {"only_low_32_bits_count", 0x100000001ull, sha256, 1, event2_size(3)},
      {"zero_count", 0, sha256, 1, 0},
  };
  for (const walk_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    size_t last = crypto_agile_log();
    fake_uefi::install_tcg2().logs[2] = {EFI_SUCCESS, log.address(), log.at(last)};
    finals.add_event2(1, {sha1, sha256}, 3);
    // A blank event needs both type 0 and no data, so the data size follows the type here.
    finals.add_event2(c.second_type, {sha1, c.second_algorithm}, c.second_type ? 10 : 0);
    finals.add_event2(1, {sha1, sha256}, 20);
    set_final_count(c.count);
    fake_uefi::add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, finals.data.data());
    install_tpm_event_log();
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(installed()->final_events_preboot_size, c.preboot);
  }
}

TEST_F(tpm_log_test, invalid_spec_id_event_leaves_out_the_last_entry) {
  size_t last = crypto_agile_log();
  log.data[4] = 1;  // first event no longer EV_NO_ACTION
  fake_uefi::install_tcg2().logs[2] = {EFI_SUCCESS, log.address(), log.at(last)};
  finals.add_event2(1, {sha1, sha256}, 3);
  set_final_count(1);
  fake_uefi::add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, finals.data.data());
  install_tpm_event_log();
  // Without a valid Spec ID event the last entry sizes to 0, so the copy stops where it begins, at
  // 146. The final events cannot be sized either, which makes their preboot size 0.
  expect_copy(installed(), uint32_t(last), 0, 2);
}

TEST_F(tpm_log_test, tcg2_falls_back_to_tcg_1_2) {
  for (bool location_zero : {false, true}) {
    SCOPED_TRACE(location_zero ? "format 2 at location 0" : "format 2 fails");
    SetUp();
    log.add_tcg1(0, 8, {1, 2, 3});
    size_t last = log.add_tcg1(4, 5, bytes(40, 0xAB));
    fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
    // A successful answer with location 0 means there is no log, and it must lead to the older
    // format just as a failure does.
    tpm.logs[2] = location_zero ? fake_uefi::event_log_answer{EFI_SUCCESS, 0, 0}
                                : fake_uefi::event_log_answer{EFI_UNSUPPORTED, 0, 0};
    tpm.logs[1] = {EFI_SUCCESS, log.address(), log.at(last)};
    // This event would count 75 bytes for a crypto-agile log. The expected preboot size of 0 shows
    // that the table is not used with format 1.
    finals.add_event2(1, {sha1, sha256}, 3);
    set_final_count(1);
    fake_uefi::add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, finals.data.data());
    install_tpm_event_log();
    EXPECT_EQ(tpm.log_requests, (std::vector<uint32_t>{2, 1}));
    // The first event is 32 + 3 = 35 bytes and the last 32 + 40 = 72, so 107 bytes are copied.
    expect_copy(installed(), uint32_t(last) + 32 + 40, 0, 1);
  }
}

TEST_F(tpm_log_test, confidential_computing_log_is_crypto_agile_only) {
  size_t last = crypto_agile_log();
  fake_uefi::measurement_fake &cc = fake_uefi::install_cc();
  cc.logs[2] = {EFI_SUCCESS, log.address(), log.at(last)};
  finals.add_event2(1, {sha1, sha256}, 3);
  set_final_count(1);
  fake_uefi::add_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID, finals.data.data());
  event_log tpm_finals;  // the TCG2 table is not the one read
  tpm_finals.data.assign(16, 0);
  // The count claims 5 events where none follow, so this table could not supply the 75 bytes
  // expected from the other one.
  tpm_finals.data[8] = 5;
  fake_uefi::add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, tpm_finals.data.data());
  install_tpm_event_log();
  expect_copy(installed(), uint32_t(last) + event2_size(9), event2_size(3), 2);

  SetUp();
  fake_uefi::measurement_fake &failing = fake_uefi::install_cc();
  failing.logs[2] = {EFI_DEVICE_ERROR, 0, 0};
  // Format 1 would succeed if it were asked for, so the single request for format 2 shows there is
  // no fallback here.
  failing.logs[1] = {EFI_SUCCESS, log.address(), log.address()};
  install_tpm_event_log();
  EXPECT_EQ(failing.log_requests, std::vector<uint32_t>{2});
  EXPECT_EQ(installed(), nullptr);
}

TEST_F(tpm_log_test, tcg2_wins_over_confidential_computing) {
  size_t last = crypto_agile_log();
  fake_uefi::measurement_fake &cc = fake_uefi::install_cc();
  // The two protocols name different last entries, so the log size also tells whose answer was
  // used.
  cc.logs[2] = {EFI_SUCCESS, log.address(), log.address()};
  fake_uefi::install_tcg2().logs[2] = {EFI_SUCCESS, log.address(), log.at(last)};
  install_tpm_event_log();
  EXPECT_TRUE(cc.log_requests.empty());
  EXPECT_EQ(installed()->log_size, uint32_t(last) + event2_size(9));
}

TEST_F(tpm_log_test, last_entry_0_gives_an_empty_log) {
  crypto_agile_log();
  // A last entry of 0 means the log holds no events yet. The table is still installed, with
  // nothing but its own 12 bytes.
  fake_uefi::install_tcg2().logs[2] = {EFI_SUCCESS, log.address(), 0};
  install_tpm_event_log();
  expect_copy(installed(), 0, 0, 2);
  EXPECT_EQ(allocations[0].size, 12u);
}

TEST_F(tpm_log_test, no_table_without_a_log) {
  struct silent_case {
    const char *name;
    bool tcg2, cc;
    efi_status format2, format1;
    bool location;
  } cases[] = {
      {"no_protocol", false, false, 0, 0, true},
      {"tcg2_both_formats_fail", true, false, EFI_DEVICE_ERROR, EFI_UNSUPPORTED, true},
      {"tcg_1_2_at_location_0", true, false, EFI_DEVICE_ERROR, EFI_SUCCESS, false},
      {"cc_location_0", false, true, EFI_SUCCESS, EFI_SUCCESS, false},
  };
  for (const silent_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log.add_tcg1(0, 8, {1});
    // Location 0 comes with a successful status in the cases that use it, so the address alone
    // must rule the log out.
    uint64_t location = c.location ? log.address() : 0;
    if (c.tcg2) {
      fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
      tpm.logs[2] = {c.format2, location, 0};
      tpm.logs[1] = {c.format1, location, 0};
    }
    if (c.cc) fake_uefi::install_cc().logs[2] = {c.format2, location, 0};
    install_tpm_event_log();
    EXPECT_EQ(installed(), nullptr);
    EXPECT_TRUE(allocations.empty());
    EXPECT_EQ(console(), "");
  }
}

TEST_F(tpm_log_test, allocation_failure_is_an_error) {
  size_t last = crypto_agile_log();
  fake_uefi::install_tcg2().logs[2] = {EFI_SUCCESS, log.address(), log.at(last)};
  fake_uefi::inject_fault(service::allocate_pool, EFI_OUT_OF_RESOURCES);
  install_tpm_event_log();
  EXPECT_EQ(installed(), nullptr);
  EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(tpm_log_test, failed_install_frees_the_table_silently) {
  size_t last = crypto_agile_log();
  fake_uefi::install_tcg2().logs[2] = {EFI_SUCCESS, log.address(), log.at(last)};
  // The fault comes after the table has been allocated and filled. Firmware did not take it over,
  // so it has to be freed here.
  fake_uefi::inject_fault(service::install_configuration_table, EFI_OUT_OF_RESOURCES);
  install_tpm_event_log();
  EXPECT_EQ(installed(), nullptr);
  EXPECT_EQ(freed.size(), 1u);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
  EXPECT_EQ(console(), "");
}

TEST_F(tpm_log_test, log_size_past_4_gib_fails_the_allocation_instead_of_wrapping) {
  struct wrap_case {
    const char *name;
    uint32_t last_event_size;
    bool last_below_start;
  } cases[] = {
      // A log size of 0xFFFFFFF8, which with the 12 bytes of the table
      // would wrap to a 4-byte buffer.
      {"huge_last_event", 0xFFFFFFF8u - 40 - 32, false},
      {"last_entry_below_the_log", 4, true},
  };
  for (const wrap_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log.add_tcg1(0, 8, bytes(8, 0));
    size_t last = log.add_tcg1(4, 5, {});
    // Only the size field at offset 28 changes; no such data exists, so the code must fail before
    // it copies anything.
    memcpy(&log.data[last + 28], &c.last_event_size, 4);
    // Starting the log one byte after its last entry makes the distance between them negative,
    // which must not pass for a small size.
    uint32_t location = c.last_below_start ? log.at(last + 1) : log.address();
    fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
    tpm.logs[1] = {EFI_SUCCESS, location, log.at(last)};
    install_tpm_event_log();
    ASSERT_EQ(allocations.size(), 1u);
    // The request is held at the largest 32-bit value, which the pool cannot supply, so both cases
    // end in the ordinary allocation error.
    EXPECT_EQ(allocations[0].size, 0xFFFFFFFFu);
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
  }
}

}  // namespace
