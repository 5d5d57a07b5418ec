// Stand-in for the AW88399 HDA side-codec core: records probe and remove.
#include "kernel/err.h"
#include "module.h"
#include "sibling_records.h"
#include "sound/aw88399.h"

// Probe notes its arguments before judging the map, so a call with a failed map is counted too,
// and remove only records what it was given.
struct dev_pm_ops {
  int (*suspend)(device *dev);
  int (*resume)(device *dev);
};

static int aw_suspend(device *) { return 0; }
static int aw_resume(device *) { return 0; }

extern "C" {

aw88399_hda_record aw88399_hda_record;

const dev_pm_ops aw88399_hda_pm_ops = {aw_suspend, aw_resume};
EXPORT_SYMBOL_NS(aw88399_hda_pm_ops, "SND_HDA_SCODEC_AW88399");

int aw88399_hda_probe(device *dev, regmap *map) {
  aw88399_hda_record.probe_calls++;
  aw88399_hda_record.probe_dev = dev;
  aw88399_hda_record.map = map;
  // An error carried in the map pointer outranks the test's answer: ERR_PTR(-ENODEV) gives -ENODEV
  // even when answer is 0.
  if (IS_ERR(map)) return int(PTR_ERR(map));
  return aw88399_hda_record.answer;
}
EXPORT_SYMBOL_NS(aw88399_hda_probe, "SND_HDA_SCODEC_AW88399");

void aw88399_hda_remove(device *dev) {
  aw88399_hda_record.remove_calls++;
  aw88399_hda_record.remove_dev = dev;
}
EXPORT_SYMBOL_NS(aw88399_hda_remove, "SND_HDA_SCODEC_AW88399");

}  // extern "C"

MODULE_DESCRIPTION("AW88399 HDA side-codec core stand-in");
