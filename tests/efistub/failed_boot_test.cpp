// A boot that fails leaves the firmware as it found it: whichever firmware
// call fails, the pages, pools and configuration tables after Exit are
// those before the entry. After the first ExitBootServices call only
// memory calls are made: the stub's tables then stay, with what they point
// to. The machine offers everything the stub hands over: a RAM disk (a
// file, or from a load-file-2 driver), a seed, a TPM log, a PCI option ROM
// and, on "Apple" firmware, device properties.
#include <algorithm>
#include <set>

#include "fake_files.h"
#include "fake_measurement.h"
#include "fake_memory_protection.h"
#include "fake_pci.h"
#include "stub_entry_fixture.h"
#include "stub_initrd.h"
#include "stub_setup_records.h"

namespace {

using fake_uefi::service;

struct fault {
  service which;
  efi_status status;
  unsigned skip;
  unsigned times;
};
using fault_case = std::vector<fault>;

std::string describe(const fault_case &faults) {
  std::string text;
  for (const fault &f : faults)
    text += std::string(fake_uefi::service_name(f.which)) + " fails with " + std::to_string(f.status) +
            " after " + std::to_string(f.skip) + " calls, " + std::to_string(f.times) + " times; ";
  return text;
}

// The RAM disk's source.
enum class disk_source { file, load_file_driver };

// What the firmware may still be asked once ExitBootServices was called:
// memory, and the messages and the Exit of the failed boot.
const std::set<std::string> calls_allowed_after_exit_call = {
    "AllocatePages", "FreePages",        "AllocatePool",        "FreePool",
    "GetMemoryMap",  "ExitBootServices", "ConOut.OutputString", "Exit"};

class FailedBoot : public StubEntry {
 protected:
  // A fresh firmware with every source of what the stub hands over.
  void prepare(disk_source disk = disk_source::file, bool memory_attributes = true) {
    SetUp();
    devpath_from_text_proto = nullptr;
    volume = std::make_unique<fake_uefi::fake_volume>();
    volume->files[u"disk.img"] = std::vector<uint8_t>(5000, 0x11);
    volume->install();
    fake_uefi::loaded_image()->DeviceHandle = volume->handle;
    fake_uefi::set_load_options(u"initrd=disk.img");
    // A driver that announces three pages and then loads 100 bytes.
    media = std::make_unique<fake_uefi::fake_load_file2>(std::vector<uint8_t>(100, 0x22));
    media->announced_size = 12 * 1024;
    if (disk == disk_source::load_file_driver) media->install();
    fake_uefi::install_rng();
    fake_uefi::measurement_fake &tpm = fake_uefi::install_tcg2();
    tpm.logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, reinterpret_cast<uintptr_t>(event_log), 0};
    fake_uefi::fake_pci_function *nic = fake_uefi::add_pci_function(0x8086, 0x100E, 0x0200, 1);
    nic->protocol.RomSize = sizeof rom;
    nic->protocol.RomImage = rom;
    attributes = memory_attributes ? &fake_uefi::install_memory_attribute() : nullptr;
    fake_uefi::set_firmware_vendor(u"Apple");
    fake_uefi::install_protocol(fake_uefi::new_handle(), APPLE_PROPERTIES_PROTOCOL_GUID, &properties);
  }

  void TearDown() override { devpath_from_text_proto = nullptr; }

  // Runs the boot with the fault; a boot that fails must give back
  // everything. True when it failed.
  bool failed_and_gave_back(const fault_case &c, boot_params *block = nullptr,
                            disk_source disk = disk_source::file) {
    prepare(disk);
    fake_uefi::resource_ledger before = fake_uefi::ledger();
    for (const fault &f : c) fake_uefi::inject_fault(f.which, f.status, f.skip, f.times);
    outcome o = run(block);
    if (!o.exited) return false;
    expect_given_back(before, describe(c));
    return true;
  }

  // The ledger after Exit is the one before the entry; once ExitBootServices
  // was called, with the stub's tables still installed and what they point
  // to (their pools, the RAM disk's pages) and the kernel area that may be
  // read-only still allocated, and no call but memory calls since.
  void expect_given_back(const fake_uefi::resource_ledger &before, const std::string &what) {
    fake_uefi::resource_ledger after = fake_uefi::ledger();
    fake_uefi::resource_ledger expected = before;
    if (fake_uefi::calls(service::exit_boot_services)) {
      for (const std::string &call : fake_uefi::calls_after_first_exit_call())
        EXPECT_TRUE(calls_allowed_after_exit_call.count(call)) << call << " after ExitBootServices; " << what;
      for (const auto &table : before.tables)
        EXPECT_NE(std::find(after.tables.begin(), after.tables.end(), table), after.tables.end()) << what;
      expected.tables = after.tables;
      for (const auto &table : after.tables)
        if (std::find(before.tables.begin(), before.tables.end(), table) == before.tables.end())
          expected.pools.insert(table.second);
      auto keep_pages = [&](uint64_t start) {
        auto kept = after.pages.find(start);
        expected.pages[start] = kept == after.pages.end() ? 0 : kept->second;
      };
      if (auto *disk = static_cast<initrd_table *>(fake_uefi::config_table(VARNU_EFI_INITRD_MEDIA_GUID)))
        keep_pages(disk->base);
      if (attributes && !attributes->changes.empty()) keep_pages(attributes->changes.front().base);
    }
    EXPECT_EQ(after, expected) << what << "\nexpected:\n"
                               << fake_uefi::describe(expected) << "after:\n"
                               << fake_uefi::describe(after) << fake_uefi::console_text();
  }

  static efi_status EFIAPI get_all_properties(void *, void *buffer, uint32_t *size) {
    if (!buffer || *size < 4) {
      *size = 4;
      return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, "prop", 4);
    return EFI_SUCCESS;
  }

  std::unique_ptr<fake_uefi::fake_volume> volume;
  std::unique_ptr<fake_uefi::fake_load_file2> media;
  fake_uefi::memory_attribute_fake *attributes = nullptr;
  uint8_t event_log[64] = {};
  uint8_t rom[16] = {0x55, 0xAA};
  device_properties_protocol properties{0x10000, nullptr, nullptr, nullptr, get_all_properties};
};

// Releasing can itself fail; that would not be the stub's leak.
bool releases(service which) {
  return which == service::free_pages || which == service::free_pool || which == service::close_event;
}

TEST_F(FailedBoot, EveryFailingFirmwareCallLeavesNothingBehind) {
  for (disk_source disk : {disk_source::file, disk_source::load_file_driver}) {
    SCOPED_TRACE(disk == disk_source::file ? "disk from a file" : "disk shorter than the driver announced");
    prepare(disk);
    outcome good = run();
    ASSERT_TRUE(good.entered) << fake_uefi::console_text();
    ASSERT_NE(good.block->hdr.initrd_size, 0u);
    ASSERT_NE(good.block->hdr.setup_data_list, 0u);
    unsigned counts[size_t(service::count)];
    for (size_t s = 0; s < size_t(service::count); ++s) counts[s] = fake_uefi::calls(service(s));

    std::vector<fault_case> cases = {
        // A stale key twice: the retry fails after the map was taken again.
        {{service::exit_boot_services, EFI_INVALID_PARAMETER, 0, 2}},
        // A stale key, then the retry's own GetMemoryMap fails.
        {{service::exit_boot_services, EFI_INVALID_PARAMETER, 0, 1},
         {service::get_memory_map, EFI_DEVICE_ERROR, counts[size_t(service::get_memory_map)], 1}},
    };
    for (size_t s = 0; s < size_t(service::count); ++s)
      if (!releases(service(s)))
        for (unsigned skip = 0; skip < counts[s]; ++skip)
          cases.push_back({{service(s), EFI_DEVICE_ERROR, skip, 1}});

    // The sweep must reach the late failures, with everything handed over.
    std::string failures;
    for (const fault_case &c : cases)
      if (failed_and_gave_back(c, nullptr, disk)) failures += fake_uefi::console_text();
    for (const char *step : {"Failed to parse options", "Failed to decompress kernel",
                             "Failed to load initrd", "exit_boot() failed"})
      EXPECT_NE(failures.find(step), std::string::npos) << step;
  }
}

TEST_F(FailedBoot, AfterAStaleKeyTwiceOnlyMemoryGoesBack) {
  for (bool memory_attributes : {true, false}) {
    SCOPED_TRACE(memory_attributes ? "kernel area made read-only" : "no memory attribute protocol");
    prepare(disk_source::file, memory_attributes);
    fake_uefi::resource_ledger before = fake_uefi::ledger();
    fake_uefi::inject_fault(service::exit_boot_services, EFI_INVALID_PARAMETER, 0, 2);
    outcome o = run();
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: exit_boot() failed!\r\n" + framing);
    expect_given_back(before, "a stale key twice");
    const std::vector<std::string> &calls = fake_uefi::calls_after_first_exit_call();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "FreePages"), calls.end());
    EXPECT_EQ(calls.back(), "Exit");
    // The kernel area is the one 16 MiB-aligned allocation.
    bool area_kept = false;
    for (auto [start, pages] : fake_uefi::allocated_pages()) area_kept |= start % 0x1000000 == 0;
    EXPECT_EQ(area_kept, memory_attributes);
  }
}

TEST_F(FailedBoot, FailuresOfTheSourcesLeaveNothingBehind) {
  struct source_case {
    const char *name;
    void (*break_it)(fake_uefi::fake_volume &disk_volume);
  };
  const source_case cases[] = {
      {"read-only refused",
       [](fake_uefi::fake_volume &) {
         fake_uefi::install_memory_attribute().set_status = EFI_ACCESS_DENIED;
       }},
      {"no-execute kept",
       [](fake_uefi::fake_volume &) {
         fake_uefi::install_memory_attribute().clear_status = EFI_ACCESS_DENIED;
       }},
      {"disk unreadable", [](fake_uefi::fake_volume &v) { v.read_status = EFI_DEVICE_ERROR; }},
      {"second disk missing",
       [](fake_uefi::fake_volume &) { fake_uefi::set_load_options(u"initrd=disk.img initrd=gone.img"); }},
      {"exit refused with a map long enough for an extension record",
       [](fake_uefi::fake_volume &) {
         std::vector<fake_uefi::memory_region> map = fake_uefi::memory_map();
         for (uint64_t i = 0; i < 100; ++i)
           map.push_back({EfiReservedMemoryType, 0x30000000 + i * 0x2000, 1});
         fake_uefi::set_memory_map(map);
         fake_uefi::inject_fault(service::exit_boot_services, EFI_DEVICE_ERROR);
       }},
  };
  for (const source_case &c : cases) {
    prepare();
    fake_uefi::resource_ledger before = fake_uefi::ledger();
    c.break_it(*volume);
    outcome o = run();
    ASSERT_TRUE(o.exited) << c.name;
    expect_given_back(before, c.name);
  }
}

TEST_F(FailedBoot, TheLoadersChainEndsWhereItEndedBefore) {
  static boot_params block;
  static setup_data loader_record;
  static char line[] = "nokaslr";
  auto loader_block = [] {
    memset(&block, 0, sizeof block);
    block.hdr.cmdline_address = uint32_t(uintptr_t(line));
    loader_record = {0, 42, 0};
    block.hdr.setup_data_list = uint32_t(uintptr_t(&loader_record));
    return &block;
  };
  prepare();
  ASSERT_TRUE(run(loader_block()).entered);
  ASSERT_NE(loader_record.next_record, 0u);  // the stub's records follow

  EXPECT_TRUE(failed_and_gave_back({{service::exit_boot_services, EFI_DEVICE_ERROR, 0, 1}}, loader_block()));
  EXPECT_EQ(block.hdr.setup_data_list, uint32_t(uintptr_t(&loader_record)));
  EXPECT_EQ(loader_record.next_record, 0u);
}

}  // namespace
