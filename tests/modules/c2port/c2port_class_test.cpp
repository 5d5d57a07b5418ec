// The port class: load and unload, registration and its failures, port
// numbers, the attribute files and their modes, the "access" file, and the
// per-port serialisation of bus operations.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "c2port_fixture.h"

namespace {

using namespace std::chrono_literals;

// Exercises the C2 port core through its attribute files, with a test board module that drives
// simulated targets. Results are judged from four sides: the file contents and error codes, the
// line events a target saw, the host's log, and the count of live allocations. Ports made by
// add_port are kept in a list, while those from board_register must be added or unregistered by
// the test itself. The later tests run handlers in threads bound to separate CPUs and stop one
// halfway to see what the port lock and the removal do.
std::vector<std::string> port_names() { return class_device_names("c2port"); }

// The text must match in full, so a line feed at its end counts. Level 6 is information and level
// 3 an error.
bool logged(int level, const std::string &text) {
  for (const log_record &r : modhost_log())
    if (r.level == level && r.text == text) return true;
  return false;
}

TEST_F(c2port_test, LoadCreatesTheClassAndAFailedClassFailsTheLoad) {
  EXPECT_TRUE(class_registered("c2port"));
  EXPECT_TRUE(logged(6, "Silicon Labs C2 port support v. 0.51.0"));
  // The board module uses the core's exports, so it has to go before the core can be unloaded.
  ASSERT_EQ(modhost_unload("c2board"), 0);
  ASSERT_EQ(modhost_unload("core"), 0);
  EXPECT_FALSE(class_registered("c2port"));

  modhost_log_clear();
  // Makes class creation fail in the next load, which must then return that error and leave
  // neither module nor class.
  class_host_fail_class_create(-ENOMEM);
  EXPECT_EQ(modhost_load(module_file("core")), -ENOMEM);
  EXPECT_FALSE(modhost_module_loaded("core"));
  EXPECT_TRUE(logged(3, "c2port: failed to allocate class\n"));
  EXPECT_FALSE(class_registered("c2port"));
}

TEST_F(c2port_test, PortsGetNumberedDevicesWithElevenFiles) {
  add_port("board0", {}, 512, 32);
  add_port("board1");
  EXPECT_EQ(port_names(), (std::vector<std::string>{"c2port0", "c2port1"}));
  EXPECT_EQ(ports[0]->id, 0);
  EXPECT_EQ(ports[1]->id, 1);

  const std::pair<const char *, int> modes[] = {
      {"name", 0444},        {"flash_blocks_num", 0444}, {"flash_block_size", 0444},
      {"flash_size", 0444},  {"access", 0644},           {"reset", 0200},
      {"dev_id", 0444},      {"rev_id", 0444},           {"flash_access", 0644},
      {"flash_erase", 0200}, {"flash_data", 0644},
  };
  // The count and the modes together rule out extra files: eleven exist, and each of the eleven
  // listed has its mode.
  EXPECT_EQ(class_file_names("c2port", "c2port1").size(), std::size(modes));
  for (const auto &[name, mode] : modes) EXPECT_EQ(class_file_mode(file(name, 1)), mode) << name;

  EXPECT_EQ(read("name"), "board0\n");
  EXPECT_EQ(read("flash_blocks_num"), "32\n");
  EXPECT_EQ(read("flash_block_size"), "512\n");
  // 32 blocks of 512 bytes make 16384, and the size of the flash_data file must agree with it.
  EXPECT_EQ(read("flash_size"), "16384\n");
  EXPECT_EQ(class_file_size(file("flash_data")), 16384);
  EXPECT_EQ(class_file_size(file("flash_data", 1)), 1024);
  EXPECT_EQ(read("access"), "0\n");
  EXPECT_EQ(read("flash_access"), "0\n");
  EXPECT_TRUE(logged(6, "c2port0: C2 port board0 added\n"));
  EXPECT_TRUE(logged(6, "c2port0: board0 flash has 32 blocks x 512 bytes (16384 bytes total)\n"));

  // The lines stay with the board: its only call is the hand-back.
  auto events = model().take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].port, c2_target::access_port);
  EXPECT_EQ(events[0].value, 0);
  EXPECT_FALSE(model().access());
}

TEST_F(c2port_test, FilesRefuseWhatTheirModeDenies) {
  add_port("board0");
  std::string out;
  // Both directions are tried: reading the write-only files, then writing the read-only ones.
  EXPECT_EQ(class_file_read(file("reset"), out), -EACCES);
  EXPECT_EQ(class_file_read(file("flash_erase"), out), -EACCES);
  for (const char *name : {"name", "flash_blocks_num", "flash_block_size", "flash_size", "dev_id", "rev_id"})
    EXPECT_EQ(write(name, "1"), -EACCES) << name;
  EXPECT_EQ(read("name"), "board0\n");
}

TEST_F(c2port_test, ALongNameIsCutTo31Characters) {
  const std::string name(40, 'n');
  add_port(name);
  // Of the 40 characters the file shows 31 and a line feed, while the log line below holds all 40.
  EXPECT_EQ(read("name"), std::string(31, 'n') + "\n");
  EXPECT_TRUE(logged(6, "c2port0: C2 port " + name + " added\n")) << "messages use the name passed in";
}

TEST_F(c2port_test, ARecordWithoutEveryHookIsRefused) {
  // The target is built without add_port because no registration here succeeds; its event list
  // shows that a refused record never drove a line.
  c2_target target(io_base, {});
  modhost_log_clear();
  // 1 to 5 each leave out one hook and 6 passes no record at all.
  for (unsigned missing = 1; missing <= 6; ++missing) {
    SCOPED_TRACE(missing);
    c2port_device *port = board_register("board0", io_base, 64, 16, missing);
    EXPECT_EQ(PTR_ERR(port), -EINVAL);
    EXPECT_TRUE(port_names().empty());
    EXPECT_TRUE(target.take_events().empty());
  }
  EXPECT_TRUE(modhost_log().empty());
  // A refusal must leave no allocation behind.
  EXPECT_EQ(modhost_mem_live(), baseline);
}

TEST_F(c2port_test, RegistrationFailuresUndoWhatWasDone) {
  c2_target target(io_base, {});
  modhost_log_clear();
  struct {
    const char *what;
    void (*inject)();
    long error;
  } cases[] = {
      {"record allocation", [] { modhost_mem_fail_after(0); }, -ENOMEM},
      {"port number", [] { class_host_fail_idr_alloc(-ENOSPC); }, -ENOSPC},
      {"class device", [] { class_host_fail_device_create(-EEXIST); }, -EEXIST},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    c2port_device *port = board_register("board0", io_base, 64, 16, 0);
    EXPECT_EQ(PTR_ERR(port), c.error);
    EXPECT_TRUE(port_names().empty());
    EXPECT_EQ(modhost_mem_live(), baseline);
    EXPECT_TRUE(modhost_log().empty());
  }
  // Every number was given back.
  c2port_device *port = board_register("board0", io_base, 64, 16, 0);
  ASSERT_FALSE(IS_ERR_OR_NULL(port));
  ports.push_back(port);
  // Had a failed attempt kept its number, this port would not get 0.
  EXPECT_EQ(port->id, 0);
  EXPECT_FALSE(modhost_log_contains("BUG")) << "no sleeping allocation with interrupts off";
}

// Offsets travel as 16 bits: a larger flash would have its upper part
// written over its first bytes.
TEST_F(c2port_test, AFlashLargerThan64KiBIsRefused) {
  c2_target target(io_base, {});
  const struct {
    unsigned block_size, blocks;
    bool accepted;
  } cases[] = {
      {128, 1024, false}, {128, 512, true}, {256, 256, true},      {257, 256, false},
      {65535, 2, false},  {1, 65535, true}, {65535, 65535, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " x " + std::to_string(c.block_size));
    modhost_log_clear();
    // Drops the events of earlier cases, since an accepted port drives its hand-back line and a
    // refused one must show no events.
    target.take_events();
    c2port_device *port = board_register("board0", io_base, c.block_size, c.blocks, 0);
    if (c.accepted) {
      ASSERT_FALSE(IS_ERR_OR_NULL(port));
      EXPECT_EQ(read("flash_size"), std::to_string(c.block_size * c.blocks) + "\n");
      // This port is not in the fixture's list, so it is taken down here, which also frees the
      // name and number for the next case.
      board_unregister(port);
      continue;
    }
    EXPECT_EQ(PTR_ERR(port), -EINVAL);
    EXPECT_TRUE(port_names().empty());
    EXPECT_TRUE(target.take_events().empty());
    EXPECT_EQ(modhost_mem_live(), baseline);
    // The message names the class and not a port, because no port device exists at this point.
    std::string message = "c2port: board0 flash of " + std::to_string(size_t(c.block_size) * c.blocks) +
                          " bytes is larger than the 65536 a port can address\n";
    EXPECT_TRUE(logged(3, message));
  }
}

TEST_F(c2port_test, TheLastBytesOfA64KiBFlashAreWrittenWhereTheyBelong) {
  add_port("board0", quick(65536), 128, 512);
  enable();
  // 0xFFFC is 65532, so the four bytes end exactly at 65535, the highest offset that 16 bits hold.
  ASSERT_EQ(class_file_write_at(file("flash_data"), 0xFFFC, {1, 2, 3, 4}), 4);
  std::vector<uint8_t> flash = model().flash();
  EXPECT_EQ(std::vector<uint8_t>(flash.end() - 4, flash.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
  // The first four bytes still read as erased, so nothing wrapped round to the start.
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 4), std::vector<uint8_t>(4, 0xFF));
}

TEST_F(c2port_test, UnregisteringRemovesThatPortAndFreesItsNumber) {
  c2port_device *p0 = add_port("board0");
  c2port_device *p1 = add_port("board1");
  modhost_log_clear();
  // The higher port goes first, to show that port 0 keeps its files and name when another port
  // leaves.
  remove_port(p1);
  EXPECT_EQ(port_names(), std::vector<std::string>{"c2port0"});
  EXPECT_EQ(class_file_names("c2port", "c2port0").size(), 11u);
  EXPECT_EQ(read("name"), "board0\n");
  EXPECT_TRUE(logged(6, "c2port1: C2 port board1 removed\n"));

  remove_port(p0);
  EXPECT_TRUE(port_names().empty());
  c2port_device *again = add_port("board2");
  EXPECT_EQ(again->id, 0);
  EXPECT_EQ(port_names(), std::vector<std::string>{"c2port0"});
  EXPECT_EQ(read("name"), "board2\n");

  modhost_log_clear();
  // A null port is accepted and changes nothing.
  board_unregister(nullptr);
  EXPECT_TRUE(modhost_log().empty());
  EXPECT_EQ(port_names(), std::vector<std::string>{"c2port0"});
}

TEST_F(c2port_test, AccessHandsTheLinesOverAndBack) {
  add_port("board0");
  model().take_events();
  // Text without a number is refused before the state or the lines change.
  EXPECT_EQ(write("access", "abc"), -EINVAL);
  EXPECT_EQ(write("access", ""), -EINVAL);
  EXPECT_EQ(read("access"), "0\n");
  EXPECT_TRUE(model().take_events().empty());

  // Any nonzero number counts as on and reads back as 1. The result is the number of bytes taken,
  // hence 2 for the "0\n" further down.
  EXPECT_EQ(write("access", "7"), 1);
  EXPECT_EQ(read("access"), "1\n");
  auto on = model().take_events();
  ASSERT_EQ(on.size(), 3u);
  // C2CK high first, then the lines, then C2D released.
  EXPECT_EQ(on[0].port, c2_target::clock_port);
  EXPECT_EQ(on[0].value, 1);
  EXPECT_EQ(on[1].port, c2_target::access_port);
  EXPECT_EQ(on[1].value, 1);
  EXPECT_EQ(on[2].port, c2_target::dir_port);
  EXPECT_EQ(on[2].value, 1);
  EXPECT_TRUE(model().access());

  EXPECT_EQ(write("access", "0\n"), 2);
  auto off = model().take_events();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].port, c2_target::access_port);
  EXPECT_EQ(off[0].value, 0);
  EXPECT_EQ(read("access"), "0\n");
}

// What the number parsing makes of hostile text: "access" takes any
// number, "flash_access" parses before it asks for the lines.
TEST_F(c2port_test, NumberFilesParseHostileWrites) {
  add_port("board0");
  const struct {
    const char *what;
    std::string text;
    long result;  // of both files
    const char *access;
  } cases[] = {
      {"past 32 bits", "4294967296", 10, "1\n"},
      {"minus one", "-1", 2, "1\n"},
      {"hexadecimal", "0x10", 4, "0\n"},
      {"exponent", "1e9", 3, "1\n"},
      {"leading blank", " 1", 2, "1\n"},
      {"no line feed", "1", 1, "1\n"},
      {"line feed only", "\n", -EINVAL, "0\n"},
      {"sign only", "-", -EINVAL, "0\n"},
      {"5000 digits, cut to a page", std::string(5000, '7'), 4095, "1\n"},
      {"5000 blanks", std::string(5000, ' '), -EINVAL, "0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with access off, so the state read at the end comes from its own text.
    ASSERT_EQ(write("access", "0"), 1);
    model().take_events();
    // Text that parses gets as far as the missing access and returns -EBUSY; text that does not
    // keeps its parse error.
    EXPECT_EQ(write("flash_access", c.text), c.result < 0 ? c.result : -EBUSY) << "without the lines";
    EXPECT_EQ(read("flash_access"), "0\n");
    EXPECT_TRUE(model().take_events().empty());
    EXPECT_EQ(write("access", c.text), c.result);
    EXPECT_EQ(read("access"), c.access);
  }
}

TEST_F(c2port_test, OperationsOfOnePortAreSerialised) {
  add_port("board0", quick(256), 32, 8);
  std::vector<uint8_t> flash(256);
  // Multiplying by 3 maps the 256 offsets to 256 different bytes, so a read from a wrong offset
  // cannot match by chance.
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = uint8_t(i * 3 + 1);
  model().set_flash(flash);
  enable();

  // Both threads add to the count, so it has to be atomic.
  std::atomic<int> wrong{0};
  std::thread ids([&] {
    modhost_bind_cpu(1);
    for (int i = 0; i < 12; ++i) wrong += read("dev_id") != "22\n";
  });
  std::thread data([&] {
    modhost_bind_cpu(2);
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> got;
      long n = class_file_read_at(file("flash_data"), 16 * i, 4, got);
      wrong += n != 4 || got != std::vector<uint8_t>(flash.begin() + 16 * i, flash.begin() + 16 * i + 4);
    }
  });
  ids.join();
  data.join();
  EXPECT_EQ(wrong, 0);
  // The target itself reports whether the transactions of the two threads were mixed, which
  // correct values alone would not prove.
  EXPECT_EQ(model().interleaved(), 0u);
  EXPECT_EQ(model().protocol_errors(), 0u);
}

// Stops the first transaction that drives a target's direction line until
// opened, so a test can act while a handler is running.
struct line_gate {
  // Guards both flags below, which the handler's thread and the test's threads share.
  std::mutex m;
  std::condition_variable cv;
  // held is set once and never cleared, so only the first transaction stops and later ones pass
  // freely.
  bool held = false, released = false;

  // The observer runs in the thread that drives the line, so waiting here stops the handler in the
  // middle of its operation. It keeps a pointer to the gate, so a test must detach it before the
  // gate goes out of scope.
  void attach(c2_target &target) {
    target.observe([this](const c2_target::line_event &e) {
      if (e.port != c2_target::dir_port) return;
      std::unique_lock<std::mutex> hold(m);
      if (held) return;
      held = true;
      cv.notify_all();
      cv.wait(hold, [this] { return released; });
    });
  }
  void wait_held() {
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [this] { return held; });
  }
  // The flag is set under the mutex, so the wake-up cannot fall between the waiter's test and its
  // sleep. The mutex is released before the notification, so the woken thread need not wait for
  // it.
  void open() {
    {
      std::lock_guard<std::mutex> hold(m);
      released = true;
    }
    cv.notify_all();
  }
};

TEST_F(c2port_test, AHeldPortBlocksOnlyItsOwnOperations) {
  add_port("board0");
  add_port("board1");
  // Access is turned on before the gate is attached, because taking the lines drives the direction
  // line too and would spring the gate too early.
  ASSERT_EQ(write("access", "1", 0), 1);
  ASSERT_EQ(write("access", "1", 1), 1);

  // The first transaction on port 0 stops inside a hook until released.
  line_gate gate;
  gate.attach(model(0));

  std::string first, second;
  std::atomic<bool> second_done{false};
  std::thread holder([&] {
    modhost_bind_cpu(1);
    first = read("dev_id", 0);
  });
  // Makes sure the first reader is inside its operation before the second one starts.
  gate.wait_held();
  std::thread waiter([&] {
    modhost_bind_cpu(2);
    second = read("rev_id", 0);
    second_done = true;
  });
  EXPECT_EQ(read("dev_id", 1), "22\n") << "another port runs meanwhile";
  // Gives the second reader time to finish if the lock did not hold it. A slow start of that
  // thread cannot fail the check; it can only make it less telling.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_done) << "the same port waits for its lock";
  gate.open();
  holder.join();
  waiter.join();
  EXPECT_EQ(first, "22\n");
  EXPECT_EQ(second, "2\n");
  model(0).observe(nullptr);
}

TEST_F(c2port_test, UnregisteringWaitsForARunningHandler) {
  c2port_device *port = add_port("board0");
  ASSERT_EQ(write("access", "1"), 1);
  line_gate gate;
  gate.attach(model());
  std::string id;
  std::thread reader([&] {
    modhost_bind_cpu(1);
    id = read("dev_id");
  });
  gate.wait_held();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    modhost_bind_cpu(2);
    remove_port(port);
    removed = true;
  });
  // Time for the removal to complete, if it were not waiting for the reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(removed) << "the record is still in use";
  gate.open();
  reader.join();
  remover.join();
  EXPECT_EQ(id, "22\n");
  EXPECT_TRUE(port_names().empty());
  // The read now finds no file: -2 is -ENOENT.
  EXPECT_EQ(read("dev_id"), "error -2") << "the files went with the device";
  model().observe(nullptr);
}

TEST_F(c2port_test, APortNumberIsNotReusedWhileItsDeviceExists) {
  c2port_device *port = add_port("board0");
  ASSERT_EQ(write("access", "1"), 1);
  line_gate gate;
  gate.attach(model());
  std::thread reader([&] {
    modhost_bind_cpu(1);
    read("dev_id");
  });
  gate.wait_held();
  std::thread remover([&] {
    modhost_bind_cpu(2);
    // The main thread adds to the port list meanwhile, so this thread only unregisters the port;
    // the list entry is erased after both threads have ended.
    board_unregister(port);
  });
  std::this_thread::sleep_for(100ms);
  // The removal waits for the reader; "c2port0" still stands.
  c2port_device *next = add_port("board1");
  ASSERT_FALSE(IS_ERR_OR_NULL(next));
  // Number 0 is still taken while its device stands; handing it out again would clash with the
  // existing "c2port0".
  EXPECT_EQ(next->id, 1);
  gate.open();
  reader.join();
  remover.join();
  ports.erase(std::find(ports.begin(), ports.end(), port));
  EXPECT_EQ(port_names(), std::vector<std::string>{"c2port1"});
  // The 1 here is the port number, although this port is now the only entry in the list.
  EXPECT_EQ(read("name", 1), "board1\n");
  model().observe(nullptr);
}

// An operation that passed its early test waits for the lock while the
// lines are taken back; it must then leave the lines alone.
TEST_F(c2port_test, AccessWithdrawnWhileWaitingForTheLockRefusesTheOperation) {
  using lock_fn = void (*)(mutex *);
  // The host's own lock functions let the test take the very lock that the handlers use.
  auto lock = reinterpret_cast<lock_fn>(modhost_symbol("mutex_lock"));
  auto unlock = reinterpret_cast<lock_fn>(modhost_symbol("mutex_unlock"));
  ASSERT_TRUE(lock && unlock);
  const struct {
    const char *what;
    std::function<long()> run;
  } cases[] = {
      {"reset", [] { return write("reset", "1"); }},
      {"dev_id", [] { return read("dev_id") == "error -16" ? -EBUSY : 0L; }},
      {"rev_id", [] { return read("rev_id") == "error -16" ? -EBUSY : 0L; }},
      {"flash_erase", [] { return write("flash_erase", "1"); }},
      {"flash_data read",
       [] {
         std::vector<uint8_t> got;
         return class_file_read_at(file("flash_data"), 0, 4, got);
       }},
      {"flash_data write",
       [] {
         return class_file_write_at(file("flash_data"), 0, {1, 2, 3, 4});
       }},
  };
  c2port_device *port = add_port("board0", {}, 32, 8);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The previous round withdrew access, so it is granted again for the early test of the
    // operation to pass.
    enable();
    // Taken before the thread starts, so the operation meets a held lock while access is still on.
    lock(&port->port_lock);
    // Starts at 1, which is not the result expected.
    std::atomic<long> result{1};
    std::thread op([&] {
      modhost_bind_cpu(1);
      result = c.run();
    });
    std::this_thread::sleep_for(100ms);
    // What "access 0" does under the lock.
    port->access = 0;
    port->board_ops->set_access(port, 0);
    // Drops the hand-back event just made, so whatever is left later comes from the operation.
    model().take_events();
    unlock(&port->port_lock);
    op.join();
    // The operation has to look at access again once it holds the lock; its early test saw the old
    // state.
    EXPECT_EQ(result, -EBUSY);
    EXPECT_TRUE(model().take_events().empty()) << "lines driven after they were taken back";
    EXPECT_FALSE(modhost_log_contains("cannot"));
  }
}

}  // namespace
