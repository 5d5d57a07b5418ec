// What the pmbus_core stand-in remembers of the probes it was handed, read
// by tests through the module's symbol "probe_log".
#pragma once

#include "pmbus/pmbus.h"

inline constexpr int PMBUS_CORE_MAX_PROBES = 16;

struct pmbus_core_probe {
  i2c_client *client;
  pmbus_chip_info *info;  // the record as handed over
  pmbus_chip_info seen;   // its contents once the identify hook has run
  int identify_result;    // 1 when the record has no identify hook
  int result;
};

struct pmbus_core_probes {
  int count;      // probes seen; only the first PMBUS_CORE_MAX_PROBES are kept
  int fail_next;  // a test's non-zero value: the next probe returns it
  pmbus_core_probe probes[PMBUS_CORE_MAX_PROBES];
};
