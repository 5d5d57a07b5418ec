// Stand-in for the SOF core's PCI front end: finds the descriptor through
// the matched id, makes the device record, lets the platform driver build
// its operations and runs the DSP probe through them.
#include "kernel/errno.h"
#include "kernel/slab.h"
#include "module.h"
#include "sibling_records.h"
#include "sound/sof.h"

// Probe builds a device record and hands it to the platform's operations; on success the record is
// kept as the PCI device's driver data, where remove finds it, runs the platform's remove and
// frees it.
struct dev_pm_ops {
  int (*suspend)(device *dev);
  int (*resume)(device *dev);
};

static int sof_pm_suspend(device *) { return 0; }
static int sof_pm_resume(device *) { return 0; }

extern "C" {

sof_pci_record sof_pci_record;

const dev_pm_ops sof_pci_pm = {sof_pm_suspend, sof_pm_resume};
EXPORT_SYMBOL_NS(sof_pci_pm, "SND_SOC_SOF_PCI_DEV");

int sof_pci_probe(pci_dev *pci, const pci_device_id *pci_id) {
  sof_pci_record.probe_calls++;
  sof_pci_record.probe_pci = pci;
  sof_pci_record.probe_id = pci_id;
  auto *desc = reinterpret_cast<const sof_desc *>(pci_id->driver_data);
  // Checked before allocating, so these failures have nothing to free.
  if (!desc || !desc->ops || !desc->ops_init) return -ENODEV;
  auto *sdev = static_cast<snd_sof_dev *>(kzalloc(sizeof(snd_sof_dev), GFP_KERNEL));
  if (!sdev) return -ENOMEM;
  sdev->dev = &pci->dev;
  sdev->desc = desc;
  sdev->first_boot = sof_pci_record.first_boot;
  sof_pci_record.ops_init_result = desc->ops_init(sdev);
  int ret = sof_pci_record.ops_init_result;
  // Looked up after ops_init, which may have filled in the operations; a failed ops_init skips the
  // DSP probe.
  if (!ret && desc->ops->probe) ret = desc->ops->probe(sdev);
  // Applied last, so the DSP probe has run even when its result is replaced.
  if (sof_pci_record.probe_answer) ret = sof_pci_record.probe_answer;
  if (ret) {
    kfree(sdev);
    return ret;
  }
  sof_pci_record.sdev = sdev;
  dev_set_drvdata(&pci->dev, sdev);
  return 0;
}
EXPORT_SYMBOL_NS(sof_pci_probe, "SND_SOC_SOF_PCI_DEV");

void sof_pci_remove(pci_dev *pci) {
  sof_pci_record.remove_calls++;
  sof_pci_record.remove_pci = pci;
  auto *sdev = static_cast<snd_sof_dev *>(dev_get_drvdata(&pci->dev));
  if (!sdev) return;
  if (sdev->desc->ops->remove) sdev->desc->ops->remove(sdev);
  // Cleared only for the latest record, so removing an older device keeps the newer pointer.
  if (sof_pci_record.sdev == sdev) sof_pci_record.sdev = nullptr;
  kfree(sdev);
}
EXPORT_SYMBOL_NS(sof_pci_remove, "SND_SOC_SOF_PCI_DEV");

}  // extern "C"

MODULE_DESCRIPTION("SOF PCI front end stand-in");
