// Test stand-in of the PMBus core: takes a client's device description,
// runs its identify hook as the real core does before using formats and
// VID tables, and remembers what it was handed. It registers no sensors.
#include "module.h"

#include "kernel/errno.h"
#include "kernel/string.h"
#include "pmbus_core_probes.h"

MODULE_DESCRIPTION("PMBus core stand-in for tests");

namespace {

// Tests read and write it through the module's symbol "probe_log".
pmbus_core_probes probe_log;

int select_page(i2c_client *client, int page) {
  if (page < 0) return 0;  // the page in use
  return i2c_smbus_write_byte_data(client, PMBUS_PAGE, uint8_t(page));
}

}  // namespace

extern "C" {

int pmbus_do_probe(i2c_client *client, pmbus_chip_info *info) {
  int identified = 1;
  int result = 0;
  if (info->identify_hook) {
    identified = info->identify_hook(client, info);
    if (identified < 0) result = identified;
  }
  if (!result && probe_log.fail_next) {
    result = probe_log.fail_next;
    probe_log.fail_next = 0;
  }
  if (probe_log.count < PMBUS_CORE_MAX_PROBES) {
    pmbus_core_probe &p = probe_log.probes[probe_log.count];
    p.client = client;
    p.info = info;
    memcpy(&p.seen, info, sizeof p.seen);
    p.identify_result = identified;
    p.result = result;
  }
  probe_log.count++;
  return result;
}

// Phases are not modelled: every phase reads the page's register.
int pmbus_read_word_data(i2c_client *client, int page, int, uint8_t reg) {
  int err = select_page(client, page);
  if (err < 0) return err;
  return i2c_smbus_read_word_data(client, reg);
}

int pmbus_read_byte_data(i2c_client *client, int page, uint8_t reg) {
  int err = select_page(client, page);
  if (err < 0) return err;
  return i2c_smbus_read_byte_data(client, reg);
}

// No regulator is registered by the stand-in, so no operation is called.
const regulator_ops pmbus_regulator_ops = {};

int pmbus_regulator_init_cb(regulator_dev *, regulator_config *) { return 0; }

}  // extern "C"

EXPORT_SYMBOL_NS_GPL(pmbus_do_probe, "PMBUS");
EXPORT_SYMBOL_NS_GPL(pmbus_read_word_data, "PMBUS");
EXPORT_SYMBOL_NS_GPL(pmbus_read_byte_data, "PMBUS");
EXPORT_SYMBOL_NS_GPL(pmbus_regulator_ops, "PMBUS");
EXPORT_SYMBOL_NS_GPL(pmbus_regulator_init_cb, "PMBUS");

static int __init pmbus_core_init() { return 0; }
static void __exit pmbus_core_exit() {}

module_init(pmbus_core_init);
module_exit(pmbus_core_exit);
