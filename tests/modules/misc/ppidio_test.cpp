// ppidio loaded by the module host with the Sampla core and 8255 library
// stand-ins: devices configured with lists of I/O bases, the port regions
// claimed and given back, and each failure's undoing.
#include <memory>

#include "ioport_host.h"
#include "kernel/errno.h"
#include "modhost_test_support.h"
#include "ppi8255.h"
#include "sampla_records.h"

namespace {

// Attaches ppidio devices through the core's own configure function and watches what happens to
// the I/O ports. The fixture loads the two modules ppidio depends on and looks up their functions
// and call records by name; a test then loads the driver, calls attach() with a list of bases, and
// releases any device it got. Port claims and their order come from the I/O port host, while the
// numbers of region checks and chip set-ups come from the records. Those records are shared by all
// attaches within a test, so tests that repeat an attach set the counters back themselves.
class ppidio_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    ioport_host_reset();
    // These come before ppidio, whose module information names both as dependencies.
    for (const char *m : {"sampla", "sampla_ppidio"}) ASSERT_EQ(modhost_load(module_file(m)), 0) << m;
    configure =
        reinterpret_cast<sampla_configure_fn>(modhost_module_symbol("sampla", "sampla_configure_device"));
    release = reinterpret_cast<sampla_release_fn>(modhost_module_symbol("sampla", "sampla_release_device"));
    core = static_cast<sampla_core_record *>(modhost_module_symbol("sampla", "sampla_calls"));
    lib = static_cast<sampla_ppidio_record *>(modhost_module_symbol("sampla_ppidio", "ppidio_lib_calls"));
    // The casts above accept a null symbol, so all four are checked here before a test can call
    // through them.
    ASSERT_TRUE(configure && release && core && lib);
    baseline = modhost_mem_live();
  }
  void TearDown() override {
    // Compared while the modules are still loaded, because the baseline was also taken with them
    // loaded.
    EXPECT_EQ(modhost_mem_live(), baseline);
    modhost_test::TearDown();
    EXPECT_TRUE(ioport_host_claims().empty());
  }
  void load() {
    ASSERT_EQ(modhost_load(module_file("ppidio")), 0);
    // Taken again so that loading the driver does not count as a leak; whatever a test attaches
    // afterwards has to be freed by its end.
    baseline = modhost_mem_live();
  }
  sampla_device *attach(const std::vector<int> &bases, int *result) {
    sampla_attach_config it{};
    // Unused options stay zero and so end the list. Bases past the 32nd are dropped here, as the
    // array has no room for them.
    for (size_t k = 0; k < bases.size() && k < 32; ++k) it.options[k] = bases[k];
    return configure("ppidio", &it, result);
  }
  // The claims the driver should hold: four ports from each base, under its own name, in list
  // order.
  static std::vector<ioport_claim> claims(const std::vector<uint32_t> &bases) {
    std::vector<ioport_claim> out;
    for (uint32_t b : bases) out.push_back({b, 4, "ppidio"});
    return out;
  }

  sampla_configure_fn configure = nullptr;
  sampla_release_fn release = nullptr;
  sampla_core_record *core = nullptr;
  sampla_ppidio_record *lib = nullptr;
  size_t baseline = 0;
};

TEST_F(ppidio_test, LoadingRegistersTheDriverAndUnloadingRemovesIt) {
  load();
  EXPECT_EQ(core->registered, 1);
  ASSERT_EQ(modhost_unload("ppidio"), 0);
  EXPECT_EQ(core->registered, 0);
  int result = 0;
  // With the driver gone the core finds nothing called "ppidio", and the result must change from 0
  // to the error.
  EXPECT_EQ(attach({0x200}, &result), nullptr);
  EXPECT_EQ(result, -ENODEV);

  // Makes the core refuse the next registration; the module must pass that error on and not stay
  // loaded.
  core->register_answer = -EBUSY;
  EXPECT_EQ(modhost_load(module_file("ppidio")), -EBUSY);
  EXPECT_FALSE(modhost_module_loaded("ppidio"));
}

TEST_F(ppidio_test, EachBaseBecomesAnEightTwoFiveFiveSubdeviceOnItsFourPorts) {
  load();
  // The chip models have to be on their ports before the attach, since the set-up writes to the
  // control port during it.
  ppi8255_model chip_a(0x200), chip_b(0x300);
  ASSERT_TRUE(chip_a.attached() && chip_b.attached());
  // Starts at 1 so that the 0 expected below must have been written by the attach.
  int result = 1;
  sampla_device *dev = attach({0x200, 0x300}, &result);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(dev->n_subdevices, 2);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(dev->subdevices[k].type, SAMPLA_SUBD_DIO);
  EXPECT_EQ(ioport_host_claims(), claims({0x200, 0x300}));
  ASSERT_EQ(core->checks, 2);
  for (int k = 0; k < 2; ++k) {
    const sampla_region_check &c = core->check[k];
    // The limits span the whole 32-bit range, so among these arguments only the alignment of 4 can
    // turn a base away.
    EXPECT_EQ(std::vector<unsigned long>({c.start, c.len, c.minstart, c.maxend, c.align}),
              std::vector<unsigned long>({k ? 0x300ul : 0x200ul, 4, 0, 0xFFFFFFFFul, 4}));
    EXPECT_EQ(c.result, 0);
  }
  // A single control write per chip: the set-up puts it in mode 0 with all ports as inputs and
  // does no more.
  EXPECT_EQ(chip_a.control_writes(), std::vector<uint8_t>{ppi8255_model::mode0_all_inputs});
  EXPECT_EQ(chip_b.control_writes(), std::vector<uint8_t>{ppi8255_model::mode0_all_inputs});

  release(dev);
  EXPECT_EQ(core->detach_calls, 1);
  EXPECT_TRUE(ioport_host_claims().empty());
  EXPECT_EQ(ioport_host_events(), (std::vector<std::string>{"request 0x200+4", "request 0x300+4",
                                                            "release 0x200+4", "release 0x300+4"}));
}

// The list ends at its first zero and holds at most 32 bases; words past
// the options are never read as bases.
TEST_F(ppidio_test, BaseListEndsAtTheFirstZeroOrAfterThirtyTwo) {
  load();
  std::vector<uint32_t> all;
  // Steps of 8 leave four free ports between neighbours: 0x1000, 0x1008 and so on up to 0x10F8. No
  // two claims touch.
  for (uint32_t k = 0; k < 32; ++k) all.push_back(0x1000 + 8 * k);
  struct {
    sampla_attach_config it;
    int after[4];
  } padded{};
  for (size_t k = 0; k < 32; ++k) padded.it.options[k] = int(all[k]);
  // The words behind the options hold 0x2000, a multiple of 4 that nobody has claimed. A loop
  // running past the 32nd option would claim it and show up in the counts below.
  for (int &w : padded.after) w = 0x2000;
  int result = 1;
  sampla_device *dev = configure("ppidio", &padded.it, &result);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->n_subdevices, 32);
  EXPECT_EQ(ioport_host_claims(), claims(all));
  release(dev);

  // 0x300 stands after the zero and must be ignored, though it would be a valid base.
  dev = attach({0x200, 0, 0x300}, &result);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->n_subdevices, 1);
  EXPECT_EQ(ioport_host_claims(), claims({0x200}));
  release(dev);
}

TEST_F(ppidio_test, NoBaseIsRefusedWithAWarning) {
  load();
  int result = 0;
  EXPECT_EQ(attach({}, &result), nullptr);
  EXPECT_EQ(result, -EINVAL);
  ASSERT_EQ(modhost_log().size(), 1u);
  EXPECT_EQ(modhost_log()[0].level, 4);
  EXPECT_EQ(modhost_log()[0].text, "sampla0: no devices specified\n");
  // The empty list is noticed before any region is checked.
  EXPECT_EQ(core->checks, 0);
  EXPECT_EQ(core->detach_calls, 1) << "the core detaches after a failed attach";
}

TEST_F(ppidio_test, FailuresLeaveOnlyTheCompletedBasesClaimedUntilDetach) {
  load();
  const struct {
    const char *what;
    std::vector<int> bases;
    // The base whose chip set-up is made to fail; 0 leaves the library working.
    unsigned long fail_base;
    int error;
    std::vector<std::string> events;
    // Both counts include the attempt that failed. With 0x200, 0x202, 0x400 the second check fails
    // as 0x202 leaves 2 when divided by 4: two checks, one set-up, and 0x400 is not reached.
    int checks, inits;
  } cases[] = {
      {"base not a multiple of 4",
       {0x200, 0x202, 0x400},
       0,
       -EINVAL,
       {"request 0x200+4", "release 0x200+4"},
       2,
       1},
      {"base already claimed", {0x200, 0x300, 0x400}, 0, -EIO, {"request 0x200+4", "release 0x200+4"}, 2, 1},
      {"second set-up fails",
       {0x200, 0x500, 0x600},
       0x500,
       -ENXIO,
       {"request 0x200+4", "request 0x500+4", "release 0x500+4", "release 0x200+4"},
       2,
       2},
      {"first set-up fails", {0x500, 0x600}, 0x500, -ENXIO, {"request 0x500+4", "release 0x500+4"}, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ioport_host_reset();
    // Somebody else holds 0x300 in every case, which also shows that undoing a failed attach does
    // not release a foreign range.
    ASSERT_NE(request_region(0x300, 4, "other"), nullptr);
    // The counters belong to modules that stay loaded, so they would otherwise add up from case to
    // case.
    core->checks = lib->inits = 0;
    lib->fail_base = c.fail_base;
    lib->fail_result = c.fail_base ? -ENXIO : 0;
    int result = 0;
    EXPECT_EQ(attach(c.bases, &result), nullptr);
    EXPECT_EQ(result, c.error);
    EXPECT_EQ(core->checks, c.checks);
    EXPECT_EQ(lib->inits, c.inits);
    std::vector<std::string> events = ioport_host_events();
    events.erase(events.begin());  // the foreign claim
    // Order matters here. When the set-up of 0x500 fails, its range is given back first, and
    // 0x200, already complete, follows with the detach. A refused request leaves no event, which
    // is why 0x300 is missing from its case.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(ioport_host_claims(), (std::vector<ioport_claim>{{0x300, 4, "other"}}));
    EXPECT_FALSE(modhost_log_contains("nonexistent")) << "a range given back twice";
  }
  lib->fail_result = 0;
  // The teardown expects no claims at all, so the foreign one has to go too.
  release_region(0x300, 4);
}

TEST_F(ppidio_test, SubdeviceAllocationFailureClaimsNothing) {
  load();
  modhost_mem_fail_after(1);  // the device record succeeds, its subdevices fail
  int result = 0;
  EXPECT_EQ(attach({0x200, 0x300}, &result), nullptr);
  EXPECT_EQ(result, -ENOMEM);
  // The subdevices are allocated before the first base is checked, so there are no ports to give
  // back.
  EXPECT_EQ(core->checks, 0);
  EXPECT_TRUE(ioport_host_events().empty());
}

}  // namespace
