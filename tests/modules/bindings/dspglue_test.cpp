// dspglue on the PCI core: the probe gate, the descriptor and DAI records
// the SOF core is handed, and the operations record rebuilt per device.
#include "bindings_test_support.h"
#include "sound/acp.h"
#include "sound/sof.h"

namespace {

class dspglue_test : public binding_test {
 protected:
  void SetUp() override {
    binding_test::SetUp();
    load({"snd-acp-config", "snd-sof-amd-acp", "snd-sof-pci", "dspglue"});
    // 2 is one of the two accepted configurations, so tests about other matters pass that gate
    // without setting it.
    config().answer = 2;
  }

  static acp_config_record &config() {
    return record<acp_config_record>("snd-acp-config", "acp_config_record");
  }
  static sof_pci_record &sof() { return record<sof_pci_record>("snd-sof-pci", "sof_pci_record"); }
  static acp_common_record &common_calls() {
    return record<acp_common_record>("snd-sof-amd-acp", "acp_common_record");
  }
  // Gives the live exported record, not a copy: what a reference shows changes with the next
  // probe.
  static const sof_ops &ops() { return *static_cast<const sof_ops *>(modhost_symbol("sof_acp7x_ops")); }
  static const sof_ops &common() {
    return *static_cast<const sof_ops *>(modhost_symbol("sof_acp_common_ops"));
  }
  static const sof_desc &desc() { return *symbol<sof_desc>("dspglue", "acp7x_desc"); }
  template <typename F>
  static F *amd(const char *name) {
    return reinterpret_cast<F *>(modhost_symbol(name));
  }

  // The defaults describe a function the driver's table matches, leaving the revision and
  // configuration gates to decide. The subsystem numbers can be any, since the table accepts all
  // of them. Adding the function probes it at once.
  static pci_dev *add(uint8_t revision, fwnode_handle *fwnode = nullptr, uint16_t device = 0x15E2,
                      uint16_t vendor = 0x1022) {
    pci_function_info info;
    info.vendor = vendor;
    info.device = device;
    info.subsystem_vendor = 0x17AA;
    info.subsystem_device = 0x3C2B;
    info.class_code = 0x048000;
    info.revision = revision;
    info.fwnode = fwnode;
    return pci_host_add_function(info);
  }
  // The node is a member of the device that the ACPI host created, so the pointer refers into that
  // device.
  static fwnode_handle *acpi_node(const std::map<std::string, acpi_property_value> &properties) {
    acpi_device_info info;
    info.hid = "AMDI1010";
    info.properties = properties;
    return &acpi_host_add_device(info)->fwnode;
  }
};

TEST_F(dspglue_test, RevisionGateKeepsOnlyRevisions7Band7F) {
  // 0x7A and 0x7C are the neighbours of 0x7B. 0xFB and 0x3B each differ from it in one high bit,
  // so a gate that masked off the upper bits would let them through.
  const struct {
    uint8_t revision;
    int result;
  } cases[] = {{0x7B, 0},       {0x7F, 0},       {0x7A, -ENODEV}, {0x7C, -ENODEV},
               {0x7D, -ENODEV}, {0x70, -ENODEV}, {0xFB, -ENODEV}, {0x3B, -ENODEV}};
  modhost_log_clear();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.revision);
    int config_calls = config().calls, probes = sof().probe_calls;
    pci_dev *pdev = add(c.revision);
    EXPECT_EQ(pci_host_last_probe(pdev), c.result);
    // The revision is tested first: a refused one does not even ask for the configuration.
    EXPECT_EQ(config().calls - config_calls, c.result ? 0 : 1);
    EXPECT_EQ(sof().probe_calls - probes, c.result ? 0 : 1);
    pci_host_remove_function(pdev);
  }
  EXPECT_TRUE(modhost_log().empty());
}

TEST_F(dspglue_test, ConfigurationGateKeepsOnlyValues2And4) {
  // 6 is 2 and 4 combined, and -2 has both of those bits set as well, so a gate that tested bits
  // instead of comparing values would accept them.
  const struct {
    int config;
    int result;
  } cases[] = {{2, 0},       {4, 0},       {0, -ENODEV}, {1, -ENODEV},
               {3, -ENODEV}, {6, -ENODEV}, {8, -ENODEV}, {-2, -ENODEV}};
  modhost_log_clear();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    config().answer = c.config;
    int probes = sof().probe_calls;
    pci_dev *pdev = add(0x7B);
    EXPECT_EQ(pci_host_last_probe(pdev), c.result);
    // Holds for refused values too, because the answer has to be asked for before it can be
    // refused.
    EXPECT_EQ(config().last_pci, pdev);
    EXPECT_EQ(sof().probe_calls - probes, c.result ? 0 : 1);
    EXPECT_EQ(pci_host_bound_driver(pdev) != nullptr, c.result == 0);
    pci_host_remove_function(pdev);
  }
  EXPECT_TRUE(modhost_log().empty());
}

TEST_F(dspglue_test, MatchesOnlyTheAcp7xFunctionWithAnySubsystem) {
  const pci_device_id *ids = symbol<pci_device_id>("dspglue", "acp7x_pci_ids");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids[0].vendor, 0x1022u);
  EXPECT_EQ(ids[0].device, 0x15E2u);
  EXPECT_EQ(ids[0].subvendor, PCI_ANY_ID);
  EXPECT_EQ(ids[0].subdevice, PCI_ANY_ID);
  EXPECT_EQ(ids[0].class_code, 0u);
  EXPECT_EQ(ids[0].class_mask, 0u);
  // The descriptor travels in the table entry, which is how the SOF core finds it from the id it
  // is handed.
  EXPECT_EQ(ids[0].driver_data, reinterpret_cast<uintptr_t>(&desc()));
  const pci_device_id end{};
  // A zeroed entry ends the table; without it the match would read past the array.
  EXPECT_EQ(std::memcmp(&ids[1], &end, sizeof end), 0);

  // The result stays 1 when no table entry matches and no probe runs. The first function differs
  // in its device number, the next in its vendor.
  EXPECT_EQ(pci_host_last_probe(add(0x7B, nullptr, 0x15E3)), 1);
  EXPECT_EQ(pci_host_last_probe(add(0x7B, nullptr, 0x15E2, 0x1002)), 1);
  pci_dev *served = add(0x7B);
  EXPECT_EQ(pci_host_last_probe(served), 0);
  EXPECT_EQ(sof().probe_pci, served);
  // The core gets the address of the entry in the module's table, so driver_data leads it to
  // acp7x_desc.
  EXPECT_EQ(sof().probe_id, &ids[0]);

  const pci_driver *drv = pci_host_bound_driver(served);
  ASSERT_TRUE(drv);
  EXPECT_STREQ(drv->name, "dspglue");
  EXPECT_EQ(drv->driver.pm, modhost_symbol("sof_pci_pm"));
}

// Both gates pass here, so the error can only come from the SOF core; two different values show
// that it is passed on and not replaced by a fixed one.
TEST_F(dspglue_test, CoreProbeErrorIsTheResultAndLeavesNothingBound) {
  sof().probe_answer = -EPROBE_DEFER;
  pci_dev *pdev = add(0x7F);
  EXPECT_EQ(pci_host_last_probe(pdev), -EPROBE_DEFER);
  EXPECT_FALSE(pci_host_bound_driver(pdev));
  sof().probe_answer = -ENOMEM;
  pci_host_remove_function(pdev);
  EXPECT_EQ(pci_host_last_probe(add(0x7B)), -ENOMEM);
}

TEST_F(dspglue_test, RemoveAndUnloadHandTheFunctionBackToTheCore) {
  // Both functions are bound at the same time. The first is then removed on its own, which leaves
  // just the second for the unloading to hand back.
  pci_dev *first = add(0x7B);
  pci_dev *second = add(0x7F);
  pci_host_remove_function(first);
  EXPECT_EQ(sof().remove_calls, 1);
  EXPECT_EQ(sof().remove_pci, first);
  ASSERT_EQ(modhost_unload("dspglue"), 0);
  EXPECT_EQ(sof().remove_calls, 2);
  EXPECT_EQ(sof().remove_pci, second);
  EXPECT_FALSE(pci_host_bound_driver(second));
  // Unloading also takes the driver off the bus, so a function added later would not be offered to
  // it.
  EXPECT_FALSE(pci_host_driver_registered("dspglue"));
}

TEST_F(dspglue_test, DescriptorHoldsTheNamesPathsAndHooks) {
  const sof_desc &d = desc();
  EXPECT_EQ(static_cast<const void *>(d.machines), modhost_symbol("snd_soc_acpi_amd_acp7x_sof_machines"));
  // The nine values are compared as one block, so their order counts: entries 4 to 6 are -1 and
  // the rest 0.
  const int32_t settings[9] = {0, 0, 0, 0, -1, -1, -1, 0, 0};
  EXPECT_EQ(std::memcmp(d.settings, settings, sizeof settings), 0);
  EXPECT_STREQ(d.tplg_filename, "sof-acp.tplg");
  EXPECT_EQ(d.ipc_supported_mask, 1u);
  EXPECT_EQ(d.ipc_default, 0u);
  EXPECT_EQ(d.reserved0, 0u);
  EXPECT_STREQ(d.default_fw_path[0], "amd/sof");
  // Only index 0 is filled, for the one supported IPC type that the mask of 1 and the default of 0
  // describe. The library path is empty at both indexes.
  EXPECT_FALSE(d.default_fw_path[1]);
  EXPECT_FALSE(d.default_lib_path[0]);
  EXPECT_FALSE(d.default_lib_path[1]);
  EXPECT_STREQ(d.default_tplg_path[0], "amd/sof-tplg");
  EXPECT_FALSE(d.default_tplg_path[1]);
  EXPECT_STREQ(d.default_fw_filename[0], "sof-acp7x.ri");
  EXPECT_FALSE(d.default_fw_filename[1]);
  // The descriptor holds the address of the shared record, so rebuilding the record needs no
  // change to the descriptor.
  EXPECT_EQ(d.ops, &ops());
  // The init hook is what fills the record. There is no free hook, since the record is static
  // storage in the module.
  EXPECT_TRUE(d.ops_init);
  EXPECT_FALSE(d.ops_free);

  // Checked for null before the name and the values are read through it.
  auto *chip = static_cast<const acp_chip_info *>(d.chip_info);
  ASSERT_TRUE(chip);
  EXPECT_STREQ(chip->name, "acp7x");
  const uint32_t values[18] = {0x1024, 0x1A00, 0x1A04,     0x1A1C,     0x1A20, 0x1860, 0x03800000, 0x18F4, 0,
                               0x644,  0x18E0, 0x01240000, 0x0125C000, 0x1A88, 0,      0,          0,      0};
  EXPECT_EQ(std::memcmp(chip->settings, values, sizeof values), 0);
}

TEST_F(dspglue_test, DaiDescriptionsAfterTheFirstProbe) {
  const sof_ops zero{};
  // Loading the module does not fill the record; the first accepted device does.
  EXPECT_EQ(std::memcmp(&ops(), &zero, sizeof zero), 0) << "the record is empty until a device is served";
  add(0x7B);
  // Asserted, not merely expected, because the loop below indexes drv up to 4.
  ASSERT_EQ(ops().num_drv, 5);
  struct block {
    uint64_t formats;
    uint32_t rates, rate_min, rate_max, channels_min, channels_max;
  };
  // Rates are ALSA bits: 0xFE is bits 1 to 7, from 8000 to 48000, and 0x7FE adds bits 8 to 10, up
  // to 96000. The minimum and maximum beside them must agree with those bits.
  const block i2s_capture = {0x407, 0xFE, 8000, 48000, 2, 2},
              i2s_playback = {0x407, 0x7FE, 8000, 96000, 2, 8}, none = {};
  // The microphone entries capture only, so their playback block is all zero. The two differ from
  // each other in rates alone: the second reaches 96000.
  const struct {
    const char *name;
    block capture, playback;
  } want[] = {{"acp-sof-i2s0", i2s_capture, i2s_playback},
              {"acp-sof-i2s1", i2s_capture, i2s_playback},
              {"acp-sof-i2s2", i2s_capture, i2s_playback},
              {"acp-sof-dmic0", {0x400, 0xFE, 8000, 48000, 2, 4}, none},
              {"acp-sof-dmic1", {0x400, 0x7FE, 8000, 96000, 2, 4}, none}};
  // Also requires that the stream has no name and no significant bit count, two members that block
  // does not carry.
  auto same = [](const sof_pcm_stream &s, const block &b) {
    return !s.stream_name && s.formats == b.formats && s.rates == b.rates && s.rate_min == b.rate_min &&
           s.rate_max == b.rate_max && s.channels_min == b.channels_min && s.channels_max == b.channels_max &&
           !s.sig_bits;
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const sof_dai_driver &dai = ops().drv[i];
    EXPECT_STREQ(dai.name, want[i].name);
    // The id follows the position in the array, so reordering the entries would change both.
    EXPECT_EQ(dai.id, uint32_t(i));
    EXPECT_EQ(dai.base, 0u);
    EXPECT_FALSE(dai.ops);
    EXPECT_TRUE(same(dai.capture, want[i].capture));
    EXPECT_TRUE(same(dai.playback, want[i].playback));
  }
}

// The members the binding sets, and the two that ACPI properties decide.
TEST_F(dspglue_test, OperationsFollowTheDevicesAcpiProperties) {
  using prop = acpi_property_value;
  // high_bit is 2 to the power 32, whose low 32 bits are zero, so it reads as off once cut to 32
  // bits. text holds "1" but as a string, which a request for an integer must not accept.
  const prop one{ACPI_TYPE_INTEGER, 1, ""}, high_bit{ACPI_TYPE_INTEGER, 1ull << 32, ""},
      zero{ACPI_TYPE_INTEGER, 0, ""}, text{ACPI_TYPE_STRING, 0, "1"};
  const char *signed_fw = "acp-sof-signed-firmware-image", *delay = "acp-sof-post_fw_run_delay";
  // The rows run in sequence against one shared record. "delay only" follows "signed image only",
  // so a loader left over from the earlier device would be noticed.
  const struct {
    const char *what;
    bool acpi;
    std::map<std::string, prop> properties;
    bool signed_loader, delay_hook;
  } cases[] = {
      {"no firmware node", false, {}, false, false},
      {"ACPI node without properties", true, {}, false, false},
      {"signed image only", true, {{signed_fw, one}}, true, false},
      {"delay only", true, {{delay, one}}, false, true},
      {"both", true, {{signed_fw, one}, {delay, one}}, true, true},
      {"low 32 bits zero", true, {{signed_fw, high_bit}, {delay, high_bit}}, false, false},
      {"zero values", true, {{signed_fw, zero}, {delay, zero}}, false, false},
      {"values of another type", true, {{signed_fw, text}, {delay, text}}, false, false},
  };
  // This hook is not exported, so it is looked up inside the module and not among the kernel
  // symbols.
  auto *delay_hook = symbol<void>("dspglue", "sof_acp7x_post_fw_run_delay");
  ASSERT_TRUE(delay_hook);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row adds its own ACPI device; the first passes a null node, which must act like a
    // device without properties.
    pci_dev *pdev = add(0x7B, c.acpi ? acpi_node(c.properties) : nullptr);
    ASSERT_EQ(pci_host_last_probe(pdev), 0);
    const sof_ops &o = ops(), &base = common();
    // When the property is absent, zero or of the wrong type, the member must equal the common
    // record's, not merely differ from the signed loader.
    EXPECT_EQ(reinterpret_cast<const void *>(o.load_firmware),
              c.signed_loader ? modhost_symbol("acp_sof_load_signed_firmware")
                              : reinterpret_cast<const void *>(base.load_firmware));
    // Decided separately from the loader: each property changes its own member only.
    EXPECT_EQ(reinterpret_cast<const void *>(o.post_fw_run),
              c.delay_hook ? delay_hook : reinterpret_cast<const void *>(base.post_fw_run));
    // These six are the same for every row, whatever the properties say.
    EXPECT_EQ(reinterpret_cast<void *>(o.probe), modhost_symbol("amd_sof_acp7x_probe"));
    EXPECT_EQ(reinterpret_cast<void *>(o.remove), modhost_symbol("amd_sof_acp7x_remove"));
    EXPECT_EQ(reinterpret_cast<void *>(o.suspend), modhost_symbol("amd_sof_acp7x_suspend"));
    EXPECT_EQ(reinterpret_cast<void *>(o.resume), modhost_symbol("amd_sof_acp7x_resume"));
    EXPECT_EQ(reinterpret_cast<void *>(o.runtime_suspend), modhost_symbol("amd_sof_acp7x_suspend_runtime"));
    EXPECT_EQ(reinterpret_cast<void *>(o.runtime_resume), modhost_symbol("amd_sof_acp7x_resume_runtime"));
    // Members the binding does not set must come from the common record unchanged, which shows
    // that it was copied before the changes were made.
    EXPECT_EQ(o.shutdown, base.shutdown);
    EXPECT_EQ(o.run, base.run);
    EXPECT_EQ(o.send_msg, base.send_msg);
    EXPECT_EQ(o.pre_fw_run, base.pre_fw_run);
    EXPECT_EQ(o.get_bar_index, base.get_bar_index);
    EXPECT_EQ(o.num_drv, 5);
    pci_host_remove_function(pdev);
  }
  // The core probed the DSP through the record each time.
  EXPECT_EQ(common_calls().calls[acp_op_probe], 8);
  // Eight rows, each probed and removed once. The probe count of 8 and this one hold only if the
  // calls pass through the members set in the record.
  EXPECT_EQ(common_calls().calls[acp_op_remove], 8);
}

// There is one record per module, not one per device, so a later probe also changes what an
// earlier, still bound device sees.
TEST_F(dspglue_test, LastProbedDeviceDecidesTheSharedRecord) {
  const acpi_property_value one{ACPI_TYPE_INTEGER, 1, ""};
  add(0x7B, acpi_node({{"acp-sof-signed-firmware-image", one}, {"acp-sof-post_fw_run_delay", one}}));
  EXPECT_EQ(reinterpret_cast<void *>(ops().load_firmware), modhost_symbol("acp_sof_load_signed_firmware"));
  // A node that is not an ACPI one counts as having no properties. The first device is still
  // present, yet both members return to the common values.
  add(0x7F, acpi_host_other_node());
  EXPECT_EQ(ops().load_firmware, common().load_firmware);
  EXPECT_EQ(ops().post_fw_run, common().post_fw_run);
}

TEST_F(dspglue_test, PostFirmwareRunDelaySleepsOnlyWhileTheBootFlagIsClear) {
  const acpi_property_value one{ACPI_TYPE_INTEGER, 1, ""};
  add(0x7B, acpi_node({{"acp-sof-post_fw_run_delay", one}}));
  // Copied out and called directly, so the delay is measured without the rest of a firmware start.
  auto hook = ops().post_fw_run;
  ASSERT_TRUE(hook);
  snd_sof_dev sdev{};
  // A nonzero flag must return at once. The clock has to stay exactly where it was, which is why
  // before can serve again for the second call.
  sdev.first_boot = 1;
  uint64_t before = modhost_clock_ns();
  EXPECT_EQ(hook(&sdev), 0);
  EXPECT_EQ(modhost_clock_ns(), before);
  sdev.first_boot = 0;
  EXPECT_EQ(hook(&sdev), 0);
  uint64_t slept = modhost_clock_ns() - before;
  // The sleep lies between 100 and 150 microseconds, in nanoseconds here. The lower bound shows
  // that the hook really waits, the upper that it asks for no longer range.
  EXPECT_GE(slept, 100000u);
  EXPECT_LE(slept, 150000u);
}

}  // namespace
