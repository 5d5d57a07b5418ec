// Shared by the C2 port tests: core and the test board loaded, ports on C2
// device models, and the attribute files of port n.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "c2_target.h"
#include "c2port.h"
#include "device_class_host.h"
#include "kernel/device_class.h"
#include "kernel/err.h"
#include "modhost_test_support.h"

class c2port_test : public modhost_test {
 protected:
  using register_fn = c2port_device *(*)(const char *, unsigned, unsigned, unsigned, unsigned);
  using unregister_fn = void (*)(c2port_device *);
  static constexpr uint16_t io_base = 0x500;  // port n's line register at io_base + 0x10 * n

  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    class_host_reset();
    baseline = modhost_mem_live();
    ASSERT_EQ(modhost_load(module_file("core")), 0);
    ASSERT_EQ(modhost_load(module_file("c2board")), 0);
    board_register = reinterpret_cast<register_fn>(modhost_symbol("c2board_register"));
    board_unregister = reinterpret_cast<unregister_fn>(modhost_symbol("c2board_unregister"));
    ASSERT_TRUE(board_register && board_unregister);
  }
  void TearDown() override {
    for (c2port_device *port : ports) board_unregister(port);
    ports.clear();
    modhost_test::TearDown();
    EXPECT_FALSE(class_registered("c2port"));
    EXPECT_EQ(modhost_mem_live(), baseline);
    models.clear();
  }

  // A port on a new device model at the next line register.
  c2port_device *add_port(const std::string &name, const c2_target::config &cfg = {},
                          unsigned block_size = 64, unsigned blocks = 16) {
    uint16_t io = uint16_t(io_base + 0x10 * models.size());
    models.push_back(std::make_unique<c2_target>(io, cfg));
    c2port_device *port = board_register(name.c_str(), io, block_size, blocks, 0);
    EXPECT_FALSE(IS_ERR_OR_NULL(port)) << name;
    if (!IS_ERR_OR_NULL(port)) ports.push_back(port);
    return port;
  }
  void remove_port(c2port_device *port) {
    ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
    board_unregister(port);
  }
  c2_target &model(size_t n = 0) { return *models.at(n); }
  // Bulk transfers: no status read shows busy or not ready.
  static c2_target::config quick(size_t flash_size = 1024) {
    c2_target::config cfg;
    cfg.flash_size = flash_size;
    cfg.busy_reads = 0;
    cfg.ready_reads = 0;
    return cfg;
  }

  static std::string file(const std::string &name, int port = 0) {
    return "c2port/c2port" + std::to_string(port) + "/" + name;
  }
  static std::string read(const std::string &name, int port = 0) {
    std::string out;
    long n = class_file_read(file(name, port), out);
    return n < 0 ? "error " + std::to_string(n) : out;
  }
  static long write(const std::string &name, const std::string &text, int port = 0) {
    return class_file_write(file(name, port), text);
  }
  // Lines handed to the port and flash programming enabled.
  void enable(int port = 0) {
    ASSERT_EQ(write("access", "1", port), 1);
    ASSERT_EQ(write("flash_access", "1", port), 1);
    model(size_t(port)).take_events();
    model(size_t(port)).take_pulses();
    model(size_t(port)).take_transactions();
    modhost_log_clear();
  }

  register_fn board_register = nullptr;
  unregister_fn board_unregister = nullptr;
  std::vector<std::unique_ptr<c2_target>> models;
  std::vector<c2port_device *> ports;
  size_t baseline = 0;
};
