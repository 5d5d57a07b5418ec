// The C2 protocol on the wire: strobes, transactions, reset pulse, WAIT,
// identifiers and flash programming, as the device model sees them.
// Strobes with interrupts masked run single-stepped in the host, so the
// transfers here stay small.
#include "c2port_fixture.h"

namespace {

using tr = c2_target::transaction;

// An address write has no WAIT phase, so its count is fixed. The two data counts hold when the
// device ends WAIT at the first poll; each further poll adds a strobe.
constexpr size_t strobes_address_write = 12;  // START, 2 INS, 8 address, STOP
constexpr size_t strobes_data_read = 15;      // START, 2 INS, 2 LENGTH, 1 WAIT, 8 data, STOP
constexpr size_t strobes_data_write = 15;     // START, 2 INS, 2 LENGTH, 8 data, 1 WAIT, STOP

// Byte i is seed + 37 * i modulo 256, so pattern(3, 5) is 5, 42, 79. Because 37 is odd, no value
// repeats within 256 bytes, and a transfer that is shifted or out of order shows up in a
// comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i * 37);
  return out;
}

// Keeps the bytes written to the selected register, in wire order. Address writes and status reads
// are dropped, so the result does not depend on how often the core polled.
std::vector<uint8_t> data_writes(const std::vector<tr> &ts) {
  std::vector<uint8_t> out;
  for (const tr &t : ts)
    if (t.what == c2_target::data_write) out.push_back(t.value);
  return out;
}

TEST_F(c2port_test, IdentifiersAreReadFromTheirRegisters) {
  add_port("board0");
  modhost_log_clear();
  // The read helper turns a negative result into text; 16 is EBUSY.
  EXPECT_EQ(read("dev_id"), "error -16") << "refused while the board keeps the lines";
  EXPECT_EQ(read("rev_id"), "error -16");
  EXPECT_TRUE(model().take_pulses().empty());
  EXPECT_TRUE(modhost_log().empty());

  ASSERT_EQ(write("access", "1"), 1);
  // The take calls hand over what was recorded and empty the record, so this one leaves just the
  // two identifier reads to be counted.
  model().take_transactions();
  EXPECT_EQ(read("dev_id"), "22\n");
  EXPECT_EQ(read("rev_id"), "2\n");
  auto t = model().take_transactions();
  // Each identifier costs two transactions: an address write that selects its register, 0x00 or
  // 0x01, then a data read.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].what, c2_target::address_write);
  EXPECT_EQ(t[0].value, 0x00);
  EXPECT_EQ(t[1].what, c2_target::data_read);
  EXPECT_EQ(t[1].value, 22);
  EXPECT_EQ(t[2].value, 0x01);
  EXPECT_EQ(t[3].value, 2);
  for (const tr &x : t) EXPECT_TRUE(x.stopped);
  EXPECT_EQ(model().protocol_errors(), 0u);
}

TEST_F(c2port_test, EveryStrobeMasksInterruptsForItsLowPhaseOnly) {
  add_port("board0");
  ASSERT_EQ(write("access", "1"), 1);
  model().take_pulses();
  model().take_events();
  // Recording is limited to the one read, so that the waits can be paired with the strobes by
  // index below.
  modhost_record_busy_waits(true);
  ASSERT_EQ(read("dev_id"), "22\n");
  modhost_record_busy_waits(false);

  auto pulses = model().take_pulses();
  // 12 strobes select the register and 15 read it, 27 in all.
  ASSERT_EQ(pulses.size(), strobes_address_write + strobes_data_read);
  for (size_t i = 0; i < pulses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(pulses[i].reset);
    EXPECT_EQ(pulses[i].low_ns, 1000u);
    EXPECT_FALSE(pulses[i].irqs_at_fall);
    EXPECT_FALSE(pulses[i].irqs_at_rise);
    // The high time before the first strobe reaches back to earlier activity and has no fixed
    // length.
    if (i) {
      EXPECT_EQ(pulses[i].high_before_ns, 1000u);
    }
  }
  // One masked wait per low phase and one unmasked 1 us wait per high phase.
  auto waits = modhost_busy_waits();
  // 27 strobes give 54 waits. Even indices are low phases with interrupts masked, odd ones high
  // phases with interrupts enabled.
  ASSERT_EQ(waits.size(), 2 * pulses.size());
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(waits[i].ns, 1000u);
    EXPECT_EQ(waits[i].irqs_enabled, i % 2 == 1) << i;
  }
  // The data line is driven, turned and sampled with interrupts enabled.
  for (const auto &e : model().take_events())
    if (e.port != c2_target::clock_port) {
      EXPECT_TRUE(e.irqs_enabled) << e.port;
    }
  EXPECT_TRUE(modhost_irqs_enabled());
}

TEST_F(c2port_test, AddressBitsGoOutLeastSignificantFirst) {
  add_port("board0", quick());
  enable();
  // Erase opens with the address write of the programming data register.
  ASSERT_EQ(write("flash_erase", "1"), 1);
  // The expected bits are the instruction 1, 1 and then 0, 0, 1, 0, 1, 1, 0, 1, which read from
  // the least significant bit up make 4 + 16 + 32 + 128 = 0xB4.
  std::vector<int> sent;  // host-driven C2D at each rising edge of the first transaction
  // The replay starts from the idle state: C2D not driven by the host and the clock high. The
  // events hold changes only from here on, since enable() emptied the record.
  bool drives = false, level = true, clock = true;
  for (const auto &e : model().take_events()) {
    // A clear bit 0 in the direction register means that the host drives C2D.
    if (e.port == c2_target::dir_port) drives = !(e.value & 1);
    if (e.port == c2_target::data_port) level = e.value & 1;
    if (e.port != c2_target::clock_port) continue;
    // A write of 1 counts as an edge only if the clock was low before, so repeated high writes add
    // no bit.
    bool rising = !clock && (e.value & 1);
    clock = e.value & 1;
    if (!rising) continue;
    // START and STOP are both strobed with the line released. START comes while nothing has been
    // collected and is passed over; STOP comes after the bits and ends the loop.
    if (drives)
      sent.push_back(level);
    else if (!sent.empty())
      break;  // STOP
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 1, 0, 0, 1, 0, 1, 1, 0, 1}));
}

TEST_F(c2port_test, ResetPulseHoldsTheClockLow25usWithInterruptsMasked) {
  add_port("board0");
  model().take_events();
  EXPECT_EQ(write("reset", "1"), -EBUSY) << "refused while the board keeps the lines";
  EXPECT_TRUE(model().take_events().empty());

  enable();
  EXPECT_TRUE(model().programming_enabled());
  modhost_record_busy_waits(true);
  // The text is not parsed: any content triggers the pulse, and the full length of 15 is returned
  // as consumed.
  EXPECT_EQ(write("reset", "anything at all"), 15);
  modhost_record_busy_waits(false);
  auto pulses = model().take_pulses();
  ASSERT_EQ(pulses.size(), 1u);
  EXPECT_TRUE(pulses[0].reset);
  EXPECT_EQ(pulses[0].low_ns, 25000u);
  EXPECT_FALSE(pulses[0].irqs_at_fall);
  EXPECT_FALSE(pulses[0].irqs_at_rise);
  auto waits = modhost_busy_waits();
  // One masked wait covers the low phase, and one ordinary high phase of 1 us follows with
  // interrupts enabled.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].ns, 25000u);
  EXPECT_FALSE(waits[0].irqs_enabled);
  EXPECT_EQ(waits[1].ns, 1000u);
  EXPECT_TRUE(waits[1].irqs_enabled);
  EXPECT_TRUE(modhost_irqs_enabled());

  // The pulse ends programming mode in the device, and the core clears its own flag to match.
  // Access to the lines is a separate flag and survives.
  EXPECT_FALSE(model().programming_enabled());
  EXPECT_EQ(read("flash_access"), "0\n");
  EXPECT_EQ(read("access"), "1\n");
}

TEST_F(c2port_test, WaitThatNeverEndsFailsAfterTwentyPollsWithoutStop) {
  add_port("board0");
  ASSERT_EQ(write("access", "1"), 1);
  model().take_pulses();
  model().take_transactions();
  model().set_wait_never(true);
  modhost_log_clear();
  modhost_record_busy_waits(true);
  // 5 is EIO. The address write still succeeds, as it has no WAIT phase; the data read that
  // follows is what times out.
  EXPECT_EQ(read("dev_id"), "error -5");
  modhost_record_busy_waits(false);
  auto log = modhost_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, 3);
  EXPECT_EQ(log[0].text, "c2port0: cannot read from board0\n");

  // START, 4 instruction and length bits, 20 polls; no STOP.
  EXPECT_EQ(model().take_pulses().size(), strobes_address_write + 1 + 4 + 20);
  auto t = model().take_transactions();
  ASSERT_EQ(t.size(), 1u) << "the data read never ends";
  size_t poll_waits = 0;
  // The flag adds 1 for each wait with interrupts enabled. The 37 strobes have one such high phase
  // each, and the 20 low polls add one more wait each, which makes 57.
  for (const auto &w : modhost_busy_waits()) poll_waits += w.irqs_enabled;
  EXPECT_EQ(poll_waits, strobes_address_write + 25 + 20) << "a high phase per strobe, 1 us per low poll";

  // The lock was released: a reset brings the device back.
  model().set_wait_never(false);
  // The abandoned read left the device in the middle of a transaction, so the reset has to come
  // before the next read.
  EXPECT_EQ(write("reset", "1"), 1);
  EXPECT_EQ(read("dev_id"), "22\n");
}

TEST_F(c2port_test, WaitPollsUntilTheDeviceIsReady) {
  c2_target::config cfg;
  // 19 low polls followed by a ready one use up the limit of 20 exactly; one more low poll would
  // give the timeout of the test above.
  cfg.wait_low = 19;
  add_port("board0", cfg);
  ASSERT_EQ(write("access", "1"), 1);
  model().take_transactions();
  EXPECT_EQ(read("rev_id"), "2\n");
  auto t = model().take_transactions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].wait_polls, 20u) << "the twentieth poll still counts";
}

TEST_F(c2port_test, EnablingFlashProgrammingSendsTheSequenceAndSettles) {
  add_port("board0");
  ASSERT_EQ(write("access", "1"), 1);
  model().take_transactions();
  model().take_pulses();
  modhost_record_busy_waits(true);
  // Any nonzero number enables programming and reads back as 1.
  EXPECT_EQ(write("flash_access", "5"), 1);
  modhost_record_busy_waits(false);
  EXPECT_EQ(read("flash_access"), "1\n");
  EXPECT_TRUE(model().programming_enabled());
  auto t = model().take_transactions();
  // The register is selected once, and both data bytes go to it without a second address write.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].what, c2_target::address_write);
  EXPECT_EQ(t[0].value, 0x02);
  EXPECT_EQ(data_writes(t), (std::vector<uint8_t>{0x02, 0x01}));
  // 12 + 2 * 15 = 42 strobes.
  EXPECT_EQ(model().take_pulses().size(), strobes_address_write + 2 * strobes_data_write);
  size_t settle = 0;
  for (const auto &w : modhost_busy_waits())
    if (w.ns == 1000000) settle += w.irqs_enabled;
  EXPECT_EQ(settle, 25u);

  // Ending it touches no line.
  model().take_events();
  EXPECT_EQ(write("flash_access", "0"), 1);
  EXPECT_EQ(read("flash_access"), "0\n");
  EXPECT_TRUE(model().take_events().empty());
  // Text without a number is refused before it can change the flag.
  EXPECT_EQ(write("flash_access", "abc"), -EINVAL);
}

TEST_F(c2port_test, FlashAccessNeedsTheLinesAndKeepsItsBitOnFailure) {
  add_port("board0");
  EXPECT_EQ(write("flash_access", "1"), -EBUSY);
  EXPECT_TRUE(modhost_log_contains("c2port0: cannot enable board0 flash programming\n"));
  EXPECT_EQ(read("flash_access"), "0\n");
  // The record has not been emptied since the port was added, so a single event also proves that
  // the refused write touched no line.
  EXPECT_TRUE(model().take_events().size() == 1) << "only the hand-back at registration";

  enable();
  ASSERT_EQ(write("access", "0"), 1);
  EXPECT_EQ(read("flash_access"), "1\n") << "giving the lines back leaves it";
  // Clearing the flag needs the lines as well, although it sends nothing.
  EXPECT_EQ(write("flash_access", "0"), -EBUSY) << "whatever the value";
  EXPECT_EQ(read("flash_access"), "1\n");

  ASSERT_EQ(write("access", "1"), 1);
  // The reset clears the flag, so the 1 read at the end must come from the failing attempt and not
  // from the earlier enable.
  ASSERT_EQ(write("reset", "1"), 1);
  model().set_wait_never(true);
  modhost_log_clear();
  EXPECT_EQ(write("flash_access", "1"), -EIO);
  EXPECT_TRUE(modhost_log_contains("c2port0: cannot enable board0 flash programming\n"));
  EXPECT_EQ(read("flash_access"), "1\n") << "set before the failed write";
}

TEST_F(c2port_test, EraseClearsTheWholeFlash) {
  // 32 bytes * 8 blocks match the model's 256 bytes; the core learns the size from the block
  // geometry, not from the device.
  add_port("board0", quick(256), 32, 8);
  model().set_flash(pattern(256, 1));
  ASSERT_EQ(write("access", "1"), 1);
  // Holding the lines is not enough: the flag set through flash_access is checked too.
  EXPECT_EQ(write("flash_erase", "1"), -EBUSY) << "programming not enabled";
  enable();
  EXPECT_EQ(write("flash_erase", "yes"), 3);
  EXPECT_EQ(model().flash(), std::vector<uint8_t>(256, 0xFF));
  EXPECT_EQ(model().early_commands(), 0u) << "the settling time passed before the command";
  auto t = model().take_transactions();
  // The command byte 0x03 is followed by three fixed bytes that have to arrive in this order for
  // the erase to run.
  EXPECT_EQ(data_writes(t), (std::vector<uint8_t>{0x03, 0xDE, 0xAD, 0xA5}));
  EXPECT_EQ(t.back().what, c2_target::address_read) << "the last ready byte is not read";
  EXPECT_TRUE(modhost_log().empty());
}

TEST_F(c2port_test, CommandFailuresAreReportedAndReleaseTheLock) {
  // A reply other than success gives EBUSY, while a poll or WAIT that runs out gives EIO. The name
  // "flash_data+" is no real file; the plus sign marks a write to flash_data in the loop below.
  struct {
    const char *what;
    void (*fault)(c2_target &);
    const char *file;
    long result;
    const char *message;
  } cases[] = {
      {"erase refused", [](c2_target &m) { m.set_command_reply(0x03, 0x0C); }, "flash_erase", -EBUSY,
       "c2port0: cannot erase board0 flash\n"},
      {"erase input busy", [](c2_target &m) { m.set_always_busy(true); }, "flash_erase", -EIO,
       "c2port0: cannot erase board0 flash\n"},
      {"erase reply lost", [](c2_target &m) { m.set_wait_never(true, true); }, "flash_erase", -EIO,
       "c2port0: cannot erase board0 flash\n"},
      {"read refused", [](c2_target &m) { m.set_command_reply(0x06, 0x0C); }, "flash_data", -EBUSY,
       "c2port0: cannot read board0 flash\n"},
      {"read parameters refused", [](c2_target &m) { m.set_param_reply(0x0C); }, "flash_data", -EBUSY,
       "c2port0: cannot read board0 flash\n"},
      {"write refused", [](c2_target &m) { m.set_command_reply(0x07, 0x0C); }, "flash_data+", -EBUSY,
       "c2port0: cannot write board0 flash\n"},
      {"write input busy", [](c2_target &m) { m.set_always_busy(true); }, "flash_data+", -EIO,
       "c2port0: cannot write board0 flash\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh port and model, so no fault carries over. Both come back as number 0,
    // because the previous round removed its port and emptied the models, and enable() and file()
    // rely on that default.
    c2port_device *port = add_port("board0", quick(256), 32, 8);
    enable();
    // The fault is set after enable(), which needs a working device to succeed.
    c.fault(model(models.size() - 1));
    std::vector<uint8_t> got;
    std::string f = c.file;
    long r = f == "flash_erase"  ? write(f, "1")
             : f == "flash_data" ? class_file_read_at(file(f), 0, 4, got)
                                 : class_file_write_at(file("flash_data"), 0, {1, 2, 3, 4});
    EXPECT_EQ(r, c.result);
    EXPECT_TRUE(modhost_log_contains(c.message));
    // The port's lock is free again.
    EXPECT_EQ(write("access", "0"), 1);
    // The port goes first, while its device model still exists. Emptying the models then makes
    // add_port() start again at io_base.
    remove_port(port);
    models.clear();
  }
}

TEST_F(c2port_test, BlockReadsMoveAtMost128BytesUpToTheFlashEnd) {
  add_port("board0", quick(1024));
  std::vector<uint8_t> flash = pattern(1024, 5);
  model().set_flash(flash);
  ASSERT_EQ(write("access", "1"), 1);
  std::vector<uint8_t> got;
  EXPECT_EQ(class_file_read_at(file("flash_data"), 0, 4, got), -EBUSY) << "programming not enabled";
  enable();

  // One call moves 128 bytes at most, and the short count tells the caller to come back for the
  // rest.
  EXPECT_EQ(class_file_read_at(file("flash_data"), 0, 300, got), 128);
  EXPECT_EQ(got, std::vector<uint8_t>(flash.begin(), flash.begin() + 128));
  auto writes = data_writes(model().take_transactions());
  // The command 0x06 is followed by the high address byte, the low address byte and the count.
  EXPECT_EQ(writes, (std::vector<uint8_t>{0x06, 0x00, 0x00, 128}));

  EXPECT_EQ(class_file_read_at(file("flash_data"), 1000, 300, got), 24);
  EXPECT_EQ(got, std::vector<uint8_t>(flash.begin() + 1000, flash.end()));
  // Offset 1000 is 0x03E8, and 1024 - 1000 leaves 24 bytes, which is also the count sent to the
  // device.
  EXPECT_EQ(data_writes(model().take_transactions()), (std::vector<uint8_t>{0x06, 0x03, 0xE8, 24}));

  // A partial block across a block boundary.
  EXPECT_EQ(class_file_read_at(file("flash_data"), 60, 7, got), 7);
  EXPECT_EQ(got, std::vector<uint8_t>(flash.begin() + 60, flash.begin() + 67));

  // At the end, and for nothing wanted: end of file without line activity.
  model().take_events();
  EXPECT_EQ(class_file_read_at(file("flash_data"), 1024, 16, got), 0);
  EXPECT_EQ(class_file_read_at(file("flash_data"), 5000, 16, got), 0);
  EXPECT_EQ(class_file_read_at(file("flash_data"), 10, 0, got), 0);
  EXPECT_TRUE(model().take_events().empty());
  EXPECT_TRUE(modhost_log().empty());
}

TEST_F(c2port_test, BlockWritesMoveAtMost128BytesAndRefuseTheFlashEnd) {
  add_port("board0", quick(1024));
  enable();
  std::vector<uint8_t> data = pattern(300, 9);
  EXPECT_EQ(class_file_write_at(file("flash_data"), 0, data), 128);
  std::vector<uint8_t> flash = model().flash();
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 128),
            std::vector<uint8_t>(data.begin(), data.begin() + 128));
  // A new model starts with erased flash, so 0xFF just past the chunk shows that byte 129 of the
  // data was not programmed.
  EXPECT_EQ(flash[128], 0xFF);
  auto writes = data_writes(model().take_transactions());
  // 4 bytes of command and parameters, then the 128 data bytes.
  ASSERT_EQ(writes.size(), 4u + 128);
  EXPECT_EQ(std::vector<uint8_t>(writes.begin(), writes.begin() + 4),
            (std::vector<uint8_t>{0x07, 0x00, 0x00, 128}));

  EXPECT_EQ(class_file_write_at(file("flash_data"), 1000, data), 24);
  flash = model().flash();
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 1000, flash.end()),
            std::vector<uint8_t>(data.begin(), data.begin() + 24));
  model().take_transactions();

  // Nothing offered still runs the command, with a count of 0.
  EXPECT_EQ(class_file_write_at(file("flash_data"), 500, {}), 0);
  // Offset 500 is 0x01F4.
  EXPECT_EQ(data_writes(model().take_transactions()), (std::vector<uint8_t>{0x07, 0x01, 0xF4, 0}));

  model().take_events();
  // A write at the end is an error with a log message, whereas a read there returns 0 as end of
  // file.
  EXPECT_EQ(class_file_write_at(file("flash_data"), 1024, {1}), -EINVAL);
  EXPECT_TRUE(modhost_log_contains("c2port0: cannot write board0 flash\n"));
  EXPECT_TRUE(model().take_events().empty());
}

TEST_F(c2port_test, ErasedFlashTakesWhatIsWrittenAndReadsItBack) {
  add_port("board0", quick(256), 32, 8);
  // With all bits at 0, programming cannot raise any of them, so the first write reports success
  // but byte 200 stays 0 instead of 3.
  model().set_flash(std::vector<uint8_t>(256, 0x00));
  enable();
  std::vector<uint8_t> data = pattern(40, 3);
  ASSERT_EQ(class_file_write_at(file("flash_data"), 200, data), 40);
  EXPECT_NE(model().flash()[200], data[0]) << "programming only clears bits";
  ASSERT_EQ(write("flash_erase", "1"), 1);
  ASSERT_EQ(class_file_write_at(file("flash_data"), 200, data), 40);
  std::vector<uint8_t> got;
  // 256 - 200 leaves 56 of the 100 bytes asked for: the 40 written and 16 still erased.
  ASSERT_EQ(class_file_read_at(file("flash_data"), 200, 100, got), 56);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 40), data);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 40, got.end()), std::vector<uint8_t>(16, 0xFF));
}

TEST_F(c2port_test, AfterAResetProgrammingIsRefusedUntilEnabledAgain) {
  add_port("board0", quick(256), 32, 8);
  enable();
  ASSERT_EQ(write("reset", "1"), 1);
  std::vector<uint8_t> got;
  // The reset pulse itself is dropped here, so the empty record below speaks for the three refused
  // calls alone.
  model().take_events();
  EXPECT_EQ(write("flash_erase", "1"), -EBUSY);
  EXPECT_EQ(class_file_read_at(file("flash_data"), 0, 4, got), -EBUSY);
  EXPECT_EQ(class_file_write_at(file("flash_data"), 0, {1}), -EBUSY);
  EXPECT_TRUE(model().take_events().empty());
  // A refusal for want of programming mode is silent, unlike a command that fails on the wire.
  EXPECT_TRUE(modhost_log().empty());
  ASSERT_EQ(write("flash_access", "1"), 1);
  EXPECT_EQ(class_file_read_at(file("flash_data"), 0, 4, got), 4);
}

TEST_F(c2port_test, StatusWaitsPollWithAMicrosecondBetweenReads) {
  c2_target::config cfg = quick(256);
  cfg.busy_reads = 3;
  cfg.ready_reads = 2;
  add_port("board0", cfg, 32, 8);
  enable();
  modhost_record_busy_waits(true);
  std::vector<uint8_t> got;
  ASSERT_EQ(class_file_read_at(file("flash_data"), 0, 1, got), 1);
  modhost_record_busy_waits(false);
  size_t reads = 0;
  // Status is polled with address reads, so counting them counts the polls: 16 + 2 + 2 + 3 = 23.
  for (const tr &t : model().take_transactions()) reads += t.what == c2_target::address_read;
  // Four programming bytes each see 3 busy reads and a free one. The free
  // read after a byte that has a reply is the reply's first not-ready read,
  // so the two replies take 2 more reads and the data byte 3.
  EXPECT_EQ(reads, 4u * 4 + 2 + 2 + 3);
  size_t strobes = 0, polls = 0;
  for (const auto &w : modhost_busy_waits()) (w.irqs_enabled ? polls : strobes)++;
  // Each strobe contributes one masked and one unmasked wait, so the difference cancels them and
  // leaves the pauses between polls: 12 + 1 + 1 + 2 = 16.
  EXPECT_EQ(polls - strobes, 4u * 3 + 1 + 1 + 2) << "1 us after each read that must wait";
}

}  // namespace

namespace {

// The byte-stream handlers called directly, with positions and counts that
// the file layer would not pass.
class c2port_handler_test : public c2port_test {
 protected:
  // The flash is filled before enable(), which then empties the records, so each test starts with
  // programming enabled and nothing recorded.
  void SetUp() override {
    c2port_test::SetUp();
    port = add_port("board0", quick(1024));
    model().set_flash(pattern(1024, 7));
    enable();
    // The attribute is not among the core's exports, so it is looked up by module and symbol name.
    attr = static_cast<const bin_attribute *>(modhost_module_symbol("core", "bin_attr_flash_data"));
    ASSERT_NE(attr, nullptr);
  }
  // The handler gets offset and count unchanged. Huge counts do not overrun the one-page buffer,
  // because a transfer is cut to 128 bytes or less.
  long read_at(long long offset, size_t count) {
    return attr->read(nullptr, port->class_dev, attr, buffer, offset, count);
  }
  long write_at(long long offset, size_t count) {
    return attr->write(nullptr, port->class_dev, attr, buffer, offset, count);
  }
  c2port_device *port = nullptr;
  const bin_attribute *attr = nullptr;
  char buffer[PAGE_SIZE] = {};
};

TEST_F(c2port_handler_test, CountsThatWouldWrapStopAtTheFlashEnd) {
  // 1000 + SIZE_MAX wraps to 999, which would pass a plain check of the end against 1024. The
  // count has to be compared with the 24 bytes that remain.
  EXPECT_EQ(read_at(1000, SIZE_MAX), 24);
  std::vector<uint8_t> flash = pattern(1024, 7);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 24),
            std::vector<uint8_t>(flash.begin() + 1000, flash.end()));
  // Here the sum wraps to exactly 0, and one byte remains.
  EXPECT_EQ(read_at(1023, SIZE_MAX - 1022), 1);
  // The data is whatever the reads left in the buffer; what matters is the length, 1024 - 1016 =
  // 8.
  EXPECT_EQ(write_at(1016, SIZE_MAX), 8);
  // Command and parameters of each, and the written bytes.
  EXPECT_EQ(data_writes(model().take_transactions()).size(), 4u + 4u + 4u + 8);
}

TEST_F(c2port_handler_test, NegativeOffsetsLieBeyondTheFlash) {
  model().take_events();
  EXPECT_EQ(read_at(-1, 16), 0);
  // The low 16 bits of -65536 are all zero, so an offset cut to the two address bytes before the
  // range check would read from the start of the flash.
  EXPECT_EQ(read_at(-65536, 16), 0) << "not offset 0 on the wire";
  EXPECT_EQ(write_at(-1, 16), -EINVAL);
  // The low 32 bits of this offset are zero, so the range check has to use the full 64-bit value.
  EXPECT_EQ(read_at(1LL << 32, 16), 0) << "not offset 0 after truncation";
  EXPECT_EQ(write_at(1LL << 32, 16), -EINVAL);
  EXPECT_TRUE(model().take_events().empty());
}

}  // namespace
