// Shared by the binding tests: the module host with a binding and its
// sibling stand-ins loaded, register-file models on I2C and SPI, and what
// the siblings were handed.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "acpi_host.h"
#include "i2c_host.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "modhost_test_support.h"
#include "pci_host.h"
#include "regmap_host.h"
#include "runtime_pm_host.h"
#include "sibling_records.h"
#include "spi_host.h"

// Registers of reg_bytes address and val_bytes value, most significant
// byte first; the key is the register field under key_mask. Every access
// is logged; accesses to a register in fail_regs fail with -EIO.
struct register_file {
  unsigned reg_bytes = 1, val_bytes = 1;
  unsigned key_mask = 0xFFFFFFFF;
  std::map<unsigned, unsigned> regs;
  std::set<unsigned> fail_regs;
  struct access {
    bool read;
    unsigned reg;
    unsigned value;
  };
  std::vector<access> log;
  std::vector<std::vector<uint8_t>> frames;  // raw register fields (and written values)

  static unsigned be(const uint8_t *p, unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  }
  int read(const uint8_t *field, uint8_t *out) {
    unsigned reg = be(field, reg_bytes) & key_mask;
    if (fail_regs.count(reg)) return -EIO;
    unsigned v = regs[reg];
    log.push_back({true, reg, v});
    for (unsigned i = 0; i < val_bytes; ++i) out[i] = uint8_t(v >> (8 * (val_bytes - 1 - i)));
    return 0;
  }
  int write(const uint8_t *frame) {
    unsigned reg = be(frame, reg_bytes) & key_mask;
    if (fail_regs.count(reg)) return -EIO;
    unsigned v = be(frame + reg_bytes, val_bytes);
    regs[reg] = v;
    log.push_back({false, reg, v});
    return 0;
  }
  bool touched(unsigned reg) const {
    for (const access &a : log)
      if (a.reg == reg) return true;
    return false;
  }

  // On SPI an exchange that reads is a read, one that only writes a write.
  spi_target spi() {
    return [this](const uint8_t *tx, size_t tx_len, uint8_t *rx, size_t rx_len) {
      frames.emplace_back(tx, tx + tx_len);
      if (rx_len) return tx_len == reg_bytes && rx_len == val_bytes ? read(tx, rx) : -EIO;
      return tx_len == reg_bytes + val_bytes ? write(tx) : -EIO;
    };
  }
  // On I2C a message of only the register field sets the read pointer.
  i2c_target i2c() {
    auto pointer = std::make_shared<std::vector<uint8_t>>();
    i2c_target t;
    t.plain = [this, pointer](i2c_msg &msg) {
      if (msg.flags & I2C_M_RD) {
        if (pointer->size() != reg_bytes || msg.len != val_bytes) return -EIO;
        return read(pointer->data(), msg.buf);
      }
      frames.emplace_back(msg.buf, msg.buf + msg.len);
      if (msg.len == reg_bytes) {
        pointer->assign(msg.buf, msg.buf + msg.len);
        return 0;
      }
      return msg.len == reg_bytes + val_bytes ? write(msg.buf) : -EIO;
    };
    return t;
  }
};

// Every member of a configuration, for comparing records field by field.
inline std::vector<std::pair<const char *, uintptr_t>> fields(const regmap_config &c) {
  return {{"name", uintptr_t(c.name)},
          {"reg_bits", uintptr_t(c.reg_bits)},
          {"reg_stride", uintptr_t(c.reg_stride)},
          {"val_bits", uintptr_t(c.val_bits)},
          {"readable_reg", uintptr_t(c.readable_reg)},
          {"volatile_reg", uintptr_t(c.volatile_reg)},
          {"reg_read", uintptr_t(c.reg_read)},
          {"reg_write", uintptr_t(c.reg_write)},
          {"max_register", c.max_register},
          {"cache_type", c.cache_type},
          {"read_flag_mask", c.read_flag_mask},
          {"write_flag_mask", c.write_flag_mask}};
}

class binding_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    reset_buses();
  }
  void TearDown() override {
    reset_buses();
    EXPECT_EQ(modhost_mem_live(), memory_before) << "device-managed memory outlives its device";
    modhost_test::TearDown();
  }
  static void reset_buses() {
    i2c_host_reset();
    spi_host_reset();
    pci_host_reset();
    acpi_host_reset();
    runtime_pm_host_reset();
  }

  // Loads the siblings, then the binding; memory is counted from there.
  void load(const std::vector<std::string> &modules) {
    for (const std::string &m : modules) ASSERT_EQ(modhost_load(module_file(m)), 0) << m;
    memory_before = modhost_mem_live();
  }

  template <typename T>
  static T &record(const char *module, const char *name) {
    void *p = modhost_module_symbol(module, name);
    EXPECT_TRUE(p) << module << " " << name;
    return *static_cast<T *>(p);
  }
  template <typename T>
  static const T *symbol(const char *module, const char *name) {
    return static_cast<const T *>(modhost_module_symbol(module, name));
  }
  // Texts logged at error level since the test began.
  static std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const log_record &r : modhost_log())
      if (r.level == 3) out.push_back(r.text);
    return out;
  }

  size_t memory_before = 0;
};
