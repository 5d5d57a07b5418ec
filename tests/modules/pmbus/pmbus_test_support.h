// Shared by the PMBus client tests: the module host with pmbus_core loaded,
// one SMBus adapter, PMBus device models and what the core was handed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "i2c_host.h"
#include "kernel/errno.h"
#include "modhost_test_support.h"
#include "pmbus_core_probes.h"
#include "pmbus_device.h"

// Provides the fixture and the comparison helper that client driver tests build on. SetUp resets
// the I2C host, loads the core and adds an adapter with all the functions named here; a derived
// fixture then calls load for its own driver. A test attaches a device model first and creates the
// client second, then looks at the probe records kept in the core module and at the error log.
// TearDown checks that live memory is back at the level noted after the last load.
inline constexpr uint32_t smbus_reads =
    I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_READ_WORD_DATA | I2C_FUNC_SMBUS_READ_BLOCK_DATA;
inline constexpr uint32_t smbus_all = smbus_reads | I2C_FUNC_SMBUS_WRITE_BYTE_DATA |
                                      I2C_FUNC_SMBUS_WRITE_WORD_DATA | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA;

class pmbus_client_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    i2c_host_reset();
    ASSERT_EQ(modhost_load(module_file("pmbus_core")), 0);
    adapter = i2c_host_add_adapter("smbus", smbus_all);
    memory_before = modhost_mem_live();
  }
  void TearDown() override {
    // The reset has to come before the memory check, as it drops clients a test left behind along
    // with the memory tied to them.
    i2c_host_reset();
    EXPECT_EQ(modhost_mem_live(), memory_before) << "device-managed memory outlives its device";
    modhost_test::TearDown();
  }

  // The baseline is taken again because the loaded module may itself hold memory. Call this before
  // creating clients, or their memory would count as part of the baseline and hide a leak.
  void load(const char *module) {
    ASSERT_EQ(modhost_load(module_file(module)), 0) << module;
    memory_before = modhost_mem_live();
  }

  // The reference stays valid when later models are added, since the vector holds pointers and not
  // the models themselves.
  pmbus_device_model &device(uint16_t addr, int pages = 1) {
    models.push_back(std::make_unique<pmbus_device_model>(pages));
    i2c_host_attach(adapter, addr, models.back()->target());
    return *models.back();
  }
  i2c_client *client(const std::string &name, uint16_t addr, const std::string &compatible = "") {
    i2c_client_info info;
    info.name = name;
    info.addr = addr;
    info.compatible = compatible;
    return i2c_host_new_client(adapter, info);
  }

  pmbus_core_probes &core() {
    return *static_cast<pmbus_core_probes *>(modhost_module_symbol("pmbus_core", "probe_log"));
  }
  // Texts logged at error level since the test began.
  static std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const log_record &r : modhost_log())
      if (r.level == 3) out.push_back(r.text);
    return out;
  }
  // The symbol lookup carries no type, so the caller must name the right T; nothing here checks
  // it.
  template <typename T>
  static T *symbol(const char *module, const char *name) {
    return reinterpret_cast<T *>(modhost_module_symbol(module, name));
  }

  i2c_adapter *adapter = nullptr;
  // Members are destroyed after TearDown has run, so the models outlive the host reset that lets
  // go of their targets.
  std::vector<std::unique_ptr<pmbus_device_model>> models;
  size_t memory_before = 0;
};

// What a description should hold; every member not named here is zero.
struct expected_chip_info {
  int page_count;
  // May be shorter than the page array: {0x1FEBD} demands that value on page 0 and zero on all
  // later pages.
  std::vector<uint32_t> page_caps;  // from page 0 on
  int vout_format;                  // data_format entry 1
  std::vector<int> vid_table_code;  // from page 0 on
  // Hooks are plain addresses so that a test can pass a looked-up symbol; null means the hook must
  // be unset.
  const void *read_byte_hook;
  const void *read_word_hook;
  const void *identify_hook;
  int regulator_count;
  const void *regulators;
};

// The members that differ, one line each, so a failure names them.
inline std::vector<std::string> chip_info_differences(const pmbus_chip_info &got,
                                                      const expected_chip_info &want) {
  std::vector<std::string> diff;
  // Values are widened to long long so that one helper serves counts, capability masks and
  // addresses. They print in decimal: a missing 0x1FEBD reads "page_caps[0] is 0, expected
  // 130749".
  auto check = [&diff](const std::string &member, long long have, long long expected) {
    if (have != expected)
      diff.push_back(member + " is " + std::to_string(have) + ", expected " + std::to_string(expected));
  };
  // Past the end of the list the expected value is 0, which lets short lists stand for whole
  // arrays.
  auto at = [](const auto &list, size_t i) { return i < list.size() ? (long long)list[i] : 0LL; };
  check("page_count", got.page_count, want.page_count);
  for (int c = 0; c < PSC_NUM_CLASSES; ++c) {
    std::string index = "[" + std::to_string(c) + "]";
    check("data_format" + index, got.data_format[c], c == PSC_VOLTAGE_OUT ? want.vout_format : 0);
    check("coeff_m" + index, got.coeff_m[c], 0);
    check("coeff_b" + index, got.coeff_b[c], 0);
    check("coeff_R" + index, got.coeff_R[c], 0);
  }
  for (size_t p = 0; p < size_t(PMBUS_PAGES); ++p) {
    std::string index = "[" + std::to_string(p) + "]";
    check("page_caps" + index, got.page_caps[p], at(want.page_caps, p));
    check("vid_table_code" + index, got.vid_table_code[p], at(want.vid_table_code, p));
  }
  // A null pointer becomes 0 here, so unset hooks and regulators compare like any other zero
  // member.
  auto address = [](const void *p) { return (long long)reinterpret_cast<uintptr_t>(p); };
  check("read_byte_hook", address(reinterpret_cast<const void *>(got.read_byte_hook)),
        address(want.read_byte_hook));
  check("read_word_hook", address(reinterpret_cast<const void *>(got.read_word_hook)),
        address(want.read_word_hook));
  check("identify_hook", address(reinterpret_cast<const void *>(got.identify_hook)),
        address(want.identify_hook));
  check("regulator_count", got.regulator_count, want.regulator_count);
  check("regulators", address(got.regulators), address(want.regulators));
  return diff;
}
