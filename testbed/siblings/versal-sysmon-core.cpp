// Stand-in for the Versal SysMon core: records the device and map it is
// handed and answers as a test sets.
#include "hwmon/versal_sysmon.h"
#include "module.h"
#include "sibling_records.h"

extern "C" {

sysmon_core_record sysmon_core_record;

int devm_versal_sysmon_core_probe(device *dev, regmap *map) {
  sysmon_core_record.calls++;
  sysmon_core_record.dev = dev;
  sysmon_core_record.map = map;
  dev_info(dev, "SysMon core handed its register map\n");
  return sysmon_core_record.answer;
}
EXPORT_SYMBOL_NS(devm_versal_sysmon_core_probe, "VERSAL_SYSMON");

}  // extern "C"

MODULE_DESCRIPTION("Versal SysMon core stand-in");
