// ACP 7.x audio processor: hands the PCI function to the SOF core with the
// device descriptor, the DAI descriptions and the DSP operations record.
#include "acpi/acpi.h"
#include "kernel/errno.h"
#include "kernel/time.h"
#include "module.h"
#include "pci/pci.h"
#include "sound/acp.h"
#include "sound/sof.h"

// Ties the PCI function to the SOF core. Probe filters on revision and audio configuration, then
// leaves the work to sof_pci_probe, which gets acp7x_desc from the driver data of the matching ID
// entry. The descriptor carries the ops-init callback, which fills the one sof_acp7x_ops record:
// common operations first, then this chip's DAIs, probe, remove and power hooks, with two further
// hooks replaced when ACPI properties ask for it. The forward declarations let the static
// descriptor and the ops init name functions defined further down.
static int sof_acp7x_ops_init(snd_sof_dev *sdev);
static int sof_acp7x_post_fw_run_delay(snd_sof_dev *sdev);

// Sample formats and rates in the sound core's encodings.
constexpr uint64_t i2s_formats = 0x407, dmic_formats = 0x400;
// 0x7FE is 0xFE plus bits 8 to 10, the rates above 48000 and up to 96000.
constexpr uint32_t rates_8000_48000 = 0xFE, rates_8000_96000 = 0x7FE;

// The number after each name runs from 0 to 4 in table order. The I2S entries fill both stream
// records, while the dmic entries fill the first and leave the second empty.
static const sof_dai_driver acp7x_sof_dai[] = {
    {"acp-sof-i2s0",
     0,
     0,
     {nullptr, i2s_formats, rates_8000_48000, 8000, 48000, 2, 2, 0},
     {nullptr, i2s_formats, rates_8000_96000, 8000, 96000, 2, 8, 0},
     nullptr},
    {"acp-sof-i2s1",
     1,
     0,
     {nullptr, i2s_formats, rates_8000_48000, 8000, 48000, 2, 2, 0},
     {nullptr, i2s_formats, rates_8000_96000, 8000, 96000, 2, 8, 0},
     nullptr},
    {"acp-sof-i2s2",
     2,
     0,
     {nullptr, i2s_formats, rates_8000_48000, 8000, 48000, 2, 2, 0},
     {nullptr, i2s_formats, rates_8000_96000, 8000, 96000, 2, 8, 0},
     nullptr},
    {"acp-sof-dmic0", 3, 0, {nullptr, dmic_formats, rates_8000_48000, 8000, 48000, 2, 4, 0}, {}, nullptr},
    {"acp-sof-dmic1", 4, 0, {nullptr, dmic_formats, rates_8000_96000, 8000, 96000, 2, 4, 0}, {}, nullptr},
};
// Derived from the array, so a new entry above also reaches num_drv.
constexpr int acp7x_dai_count = sizeof(acp7x_sof_dai) / sizeof(acp7x_sof_dai[0]);

extern "C" {

// One record for every device served; each ops-init call rebuilds it.
sof_ops sof_acp7x_ops;
EXPORT_SYMBOL_NS(sof_acp7x_ops, "SND_SOC_SOF_AMD_COMMON");

}  // extern "C"

// Filled by position: the zeros hold places, and a value added or dropped in the middle shifts all
// that follow.
static const acp_chip_info acp7x_chip_info = {
    "acp7x",
    {0x1024, 0x1A00, 0x1A04, 0x1A1C, 0x1A20, 0x1860, 0x03800000, 0x18F4, 0, 0x644, 0x18E0, 0x01240000,
     0x0125C000, 0x1A88, 0, 0, 0, 0},
};

// The ops pointer and the init callback belong together: the record is all zero until
// sof_acp7x_ops_init has run, so the callback has to come before any use of the operations.
static const sof_desc acp7x_desc = {
    snd_soc_acpi_amd_acp7x_sof_machines,
    {0, 0, 0, 0, -1, -1, -1, 0, 0},
    &acp7x_chip_info,
    "sof-acp.tplg",
    1,
    0,
    0,
    {"amd/sof", nullptr},
    {nullptr, nullptr},
    {"amd/sof-tplg", nullptr},
    {"sof-acp7x.ri", nullptr},
    &sof_acp7x_ops,
    sof_acp7x_ops_init,
    nullptr,
};

static const pci_device_id acp7x_pci_ids[] = {
    {0x1022, 0x15E2, PCI_ANY_ID, PCI_ANY_ID, 0, 0, reinterpret_cast<uintptr_t>(&acp7x_desc), 0},
    {},
};
MODULE_DEVICE_TABLE(pci, acp7x_pci_ids);

// A property counts only with an integer value whose low 32 bits are set.
static bool acpi_flag_set(const acpi_device *adev, const char *name) {
  const acpi_object *obj;
  if (acpi_dev_get_property(adev, name, ACPI_TYPE_INTEGER, &obj)) return false;
  // The cast drops the upper half: 0x100000000 counts as clear, 0x100000001 as set.
  return static_cast<uint32_t>(obj->integer.value) != 0;
}

static int sof_acp7x_ops_init(snd_sof_dev *sdev) {
  fwnode_handle *fwnode = sdev->dev->fwnode;

  // The whole-record copy has to come first, since it overwrites every field. It also drops a
  // firmware or delay hook left by an earlier call.
  sof_acp7x_ops = sof_acp_common_ops;
  sof_acp7x_ops.drv = acp7x_sof_dai;
  sof_acp7x_ops.num_drv = acp7x_dai_count;
  sof_acp7x_ops.probe = amd_sof_acp7x_probe;
  sof_acp7x_ops.remove = amd_sof_acp7x_remove;

  // Without an ACPI node both optional hooks keep the common operations' values.
  if (is_acpi_device_node(fwnode)) {
    acpi_device *adev = to_acpi_device_node(fwnode);
    if (adev) {
      if (acpi_flag_set(adev, "acp-sof-signed-firmware-image"))
        sof_acp7x_ops.load_firmware = acp_sof_load_signed_firmware;
      if (acpi_flag_set(adev, "acp-sof-post_fw_run_delay"))
        sof_acp7x_ops.post_fw_run = sof_acp7x_post_fw_run_delay;
    }
  }

  sof_acp7x_ops.suspend = amd_sof_acp7x_suspend;
  sof_acp7x_ops.resume = amd_sof_acp7x_resume;
  sof_acp7x_ops.runtime_suspend = amd_sof_acp7x_suspend_runtime;
  sof_acp7x_ops.runtime_resume = amd_sof_acp7x_resume_runtime;
  return 0;
}

static int sof_acp7x_post_fw_run_delay(snd_sof_dev *sdev) {
  // The DSP needs a short pause after every firmware start but the first.
  if (!sdev->first_boot) usleep_range(100, 150);
  return 0;
}

static int acp7x_pci_probe(pci_dev *pci, const pci_device_id *pci_id) {
  constexpr uint8_t acp7x_revision = 0x7B;
  // Masking out bit 2 lets two revisions through: 0x7B as it is, and 0x7F because it becomes 0x7B.
  if ((pci->revision & 0xFB) != acp7x_revision) return -ENODEV;

  int config = snd_amd_acp_find_config(pci);
  // -ENODEV tells the PCI core that this driver does not want the function, which leaves it free
  // for another one.
  if (config != 2 && config != 4) return -ENODEV;

  return sof_pci_probe(pci, pci_id);
}

static void acp7x_pci_remove(pci_dev *pci) { sof_pci_remove(pci); }

static pci_driver snd_sof_pci_amd_acp7x_driver = {
    KBUILD_MODNAME,
    acp7x_pci_ids,
    acp7x_pci_probe,
    acp7x_pci_remove,
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sof_pci_pm, {}},
};

static int __init snd_sof_pci_amd_acp7x_driver_init(void) {
  return __pci_register_driver(&snd_sof_pci_amd_acp7x_driver, THIS_MODULE, KBUILD_MODNAME);
}
module_init(snd_sof_pci_amd_acp7x_driver_init);

static void __exit snd_sof_pci_amd_acp7x_driver_exit(void) {
  // Unregistering first detaches the bound devices, so acp7x_pci_remove runs for them before the
  // module goes.
  pci_unregister_driver(&snd_sof_pci_amd_acp7x_driver);
}
module_exit(snd_sof_pci_amd_acp7x_driver_exit);

MODULE_IMPORT_NS("SND_SOC_SOF_PCI_DEV");
MODULE_IMPORT_NS("SND_SOC_SOF_AMD_COMMON");
MODULE_DESCRIPTION("ACP7X SOF Driver");
