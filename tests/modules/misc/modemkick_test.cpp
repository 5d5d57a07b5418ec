// modemkick loaded by the module host: binding to "PALC0001" devices whose
// _DSM offers the reset, the write-only "wwan_reset" file, and the answers
// of the firmware's method.
#include "acpi_host.h"
#include "kernel/errno.h"
#include "modhost_test_support.h"
#include "platform_bus_host.h"

namespace {

// Runs the real module against simulated ACPI and platform buses. palc() describes a device, add()
// registers it with the ACPI host and then creates the platform device on top of it, and the
// driver either binds or refuses. Writes to the bound device's file come back as _DSM evaluations
// recorded by the ACPI host, which the tests compare with the result of the write and with the
// log. The fixture resets both buses around each test and compares the live allocations with a
// count taken before the module is loaded.
const std::string palc_guid("\xBA\x4B\x1A\x5A\x06\x80\x7E\x48\xBE\x0A\xAC\xF5\xD8\xFD\xFE\x59", 16);

// The functions argument is a bit mask in which bit n offers function n: 0x3 offers 0 and 1, 0x5
// offers 0 and 2. The answer for function 1 is filled in whatever the mask says, so a refusal in
// the tests comes from the mask and not from a missing answer. An empty reset_answer makes the
// evaluation itself fail.
acpi_device_info palc(uint64_t functions, std::optional<acpi_object_type> reset_answer = ACPI_TYPE_BUFFER) {
  acpi_device_info info;
  info.hid = "PALC0001";
  acpi_dsm_interface dsm;
  dsm.revision = 1;
  dsm.functions = functions;
  dsm.answers[1] = {reset_answer, std::string("\x01\x02", 2), 7};
  info.dsm[palc_guid] = dsm;
  return info;
}

class modemkick_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    acpi_host_reset();
    platform_host_reset();
    // Taken last, after both buses are emptied, so that leftovers of an earlier test are not
    // counted.
    baseline = modhost_mem_live();
  }
  void TearDown() override {
    // The base class goes first, as the driver must be gone from the bus by the next line. The
    // buses are emptied before the final count, so devices a test left behind do not show up in
    // it.
    modhost_test::TearDown();
    EXPECT_FALSE(platform_host_driver_registered("modemkick"));
    platform_host_reset();
    acpi_host_reset();
    EXPECT_EQ(modhost_mem_live(), baseline);
  }
  // A failed assertion leaves only this helper; the calling test goes on and fails at its next
  // check.
  void load() { ASSERT_EQ(modhost_load(module_file("modemkick")), 0); }
  platform_device *add(const acpi_device_info &info, const std::string &name = "PALC0001:00") {
    // Each call overwrites companion, so a test that adds several devices has to remove the old
    // one before it adds the next.
    companion = acpi_host_add_device(info);
    return platform_host_add_device(name, companion);
  }
  acpi_device *companion = nullptr;
  size_t baseline = 0;
};

TEST_F(modemkick_test, BoundDeviceGetsAWriteOnlyResetFile) {
  load();
  platform_device *pdev = add(palc(0x3));
  ASSERT_TRUE(platform_host_bound(pdev));
  EXPECT_EQ(platform_file_names("PALC0001:00"), std::vector<std::string>{"wwan_reset"});
  EXPECT_EQ(platform_file_mode("PALC0001:00/wwan_reset"), 0200);
  std::string out;
  EXPECT_EQ(platform_file_read("PALC0001:00/wwan_reset", out), -EACCES);
  // Neither binding nor the refused read adds to this count, so in the other tests it stands for
  // writes alone.
  EXPECT_EQ(acpi_host_dsm_evaluations(companion), 0u);

  // Unloading takes the file away and unbinds the device, but the device stays on the bus, so pdev
  // can still be queried.
  ASSERT_EQ(modhost_unload("modemkick"), 0);
  EXPECT_FALSE(platform_host_bound(pdev));
  EXPECT_TRUE(platform_file_names("PALC0001:00").empty());
}

TEST_F(modemkick_test, EveryWriteResetsOnceAndIsConsumedWhole) {
  load();
  add(palc(0x3));
  unsigned evaluations = 0;
  // The content does not matter: "0" resets just as "1" does. The zero byte needs its explicit
  // length, since without it the string would be empty.
  for (const std::string &text : {std::string("1\n"), std::string("0"), std::string("x"),
                                  std::string("\0", 1), std::string(300, 'y')}) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(platform_file_write("PALC0001:00/wwan_reset", text), long(text.size()));
    // The count is raised before the comparison, so the five writes must give exactly 1, 2, 3, 4
    // and 5.
    EXPECT_EQ(acpi_host_dsm_evaluations(companion), ++evaluations);
    // A newer firmware answers older revisions too: only the record shows
    // that the reset asks for revision 1, function 1, without arguments.
    acpi_dsm_call call = acpi_host_last_dsm_call(companion);
    EXPECT_EQ(call.guid, palc_guid);
    EXPECT_EQ(call.revision, 1u);
    EXPECT_EQ(call.function, 1u);
    EXPECT_FALSE(call.with_arguments);
  }
  EXPECT_TRUE(modhost_log().empty());
  EXPECT_EQ(modhost_mem_live(), baseline) << "every result object is freed";
}

TEST_F(modemkick_test, FirmwareAnswersOtherThanABufferFail) {
  const struct {
    std::optional<acpi_object_type> answer;
    long error;
    const char *message;
  } cases[] = {
      {ACPI_TYPE_INTEGER, -EINVAL, "PALC0001:00: Unexpected _DSM return type: 1\n"},
      {ACPI_TYPE_PACKAGE, -EINVAL, "PALC0001:00: Unexpected _DSM return type: 4\n"},
      {ACPI_TYPE_STRING, -EINVAL, "PALC0001:00: Unexpected _DSM return type: 2\n"},
      {std::nullopt, -EIO, "PALC0001:00: Failed to evaluate _DSM\n"},
  };
  load();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared in each pass, because the check below wants exactly one message from this case.
    modhost_log_clear();
    platform_device *pdev = add(palc(0x3, c.answer));
    // Binding depends on the offered functions only; the wrong answer type comes to light at the
    // first write.
    ASSERT_TRUE(platform_host_bound(pdev));
    EXPECT_EQ(platform_file_write("PALC0001:00/wwan_reset", "1\n"), c.error);
    EXPECT_EQ(acpi_host_dsm_evaluations(companion), 1u);
    ASSERT_EQ(modhost_log().size(), 1u);
    EXPECT_EQ(modhost_log()[0].level, 3);
    EXPECT_EQ(modhost_log()[0].text, c.message);
    EXPECT_EQ(modhost_mem_live(), baseline) << "the result object is freed";
    // The platform device goes before the ACPI companion it was created with, and both go before
    // the next pass uses the same name again.
    platform_host_remove_device(pdev);
    acpi_host_remove_device(companion);
  }
}

TEST_F(modemkick_test, DeviceWithoutTheResetFunctionStaysUnbound) {
  load();
  acpi_device_info no_handle = palc(0x3);
  no_handle.has_handle = false;
  acpi_device_info other_interface = palc(0x3);
  other_interface.dsm.clear();
  // The same answers, but filed under a different 16-byte identifier, so that only the lookup by
  // identifier can refuse the device.
  other_interface.dsm[std::string(16, '\x5A')] = palc(0x3).dsm[palc_guid];
  acpi_device_info old_revision = palc(0x3);
  // Function 1 is still offered here, but the driver asks for revision 1 and the interface ends at
  // 0.
  old_revision.dsm[palc_guid].revision = 0;
  const struct {
    const char *what;
    acpi_device_info info;
  } cases[] = {
      {"function 1 not offered", palc(0x1)},       {"only other functions", palc(0x5)},
      {"no function bits at all", palc(0x0)},      {"no ACPI handle", no_handle},
      {"another _DSM interface", other_interface}, {"revision 0 only", old_revision},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    platform_device *pdev = add(c.info);
    EXPECT_FALSE(platform_host_bound(pdev));
    // The error shows that the probe ran and declined. A device whose identifier does not match
    // keeps the value 1 instead, as checked at the end.
    EXPECT_EQ(platform_host_last_probe(pdev), -ENODEV);
    EXPECT_TRUE(platform_file_names("PALC0001:00").empty());
    platform_host_remove_device(pdev);
    acpi_host_remove_device(companion);
  }
  acpi_device_info other = palc(0x3);
  other.hid = "PALC0002";
  platform_device *pdev = add(other, "PALC0002:00");
  EXPECT_EQ(platform_host_last_probe(pdev), 1) << "another identifier is never probed";
  // Covers all the devices above: declining one is not worth a message.
  EXPECT_TRUE(modhost_log().empty());
}

TEST_F(modemkick_test, DevicePresentBeforeLoadIsBoundAtLoad) {
  platform_device *pdev = add(palc(0x3));
  EXPECT_FALSE(platform_host_bound(pdev));
  load();
  EXPECT_TRUE(platform_host_bound(pdev));
  EXPECT_EQ(platform_file_write("PALC0001:00/wwan_reset", "1"), 1);
}

TEST_F(modemkick_test, RefusedRegistrationFailsTheLoad) {
  platform_driver other{};
  // The name alone causes the clash. The bus refuses the second driver called "modemkick", and the
  // module's init has to hand that -EBUSY on to the loader.
  other.driver.name = "modemkick";
  ASSERT_EQ(__platform_driver_register(&other, nullptr, "other"), 0);
  EXPECT_EQ(modhost_load(module_file("modemkick")), -EBUSY);
  EXPECT_FALSE(modhost_module_loaded("modemkick"));
  // Needed before the test ends: the record lives on this stack frame, and the teardown expects
  // the name to be free.
  platform_driver_unregister(&other);
}

}  // namespace
