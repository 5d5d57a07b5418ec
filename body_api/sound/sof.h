// The SOF core as a PCI platform driver sees it: the device descriptor it
// finds through the matched id's driver data, the DSP operations record,
// the DAI descriptions, and the core's PCI front end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"
#include "pci/pci.h"

struct snd_soc_acpi_mach;  // machine-table entry, opaque to platform drivers
struct dev_pm_ops;

// The core's record of one DSP device.
struct snd_sof_dev {
  device *dev;
  const struct sof_desc *desc;
  void *pdata;
  uint8_t first_boot;  // set while the firmware boots for the first time
  uint8_t reserved0[3];
};

// One direction of a DAI; all zero when the DAI has no such direction.
struct sof_pcm_stream {
  const char *stream_name;
  uint64_t formats;
  uint32_t rates;
  uint32_t rate_min, rate_max;
  uint32_t channels_min, channels_max;
  uint32_t sig_bits;
};
static_assert(offsetof(sof_pcm_stream, formats) == 4);
static_assert(offsetof(sof_pcm_stream, rates) == 12);
static_assert(sizeof(sof_pcm_stream) == 36);

struct sof_dai_driver {
  const char *name;
  uint32_t id;
  uint32_t base;
  sof_pcm_stream capture;
  sof_pcm_stream playback;
  const void *ops;
};
static_assert(offsetof(sof_dai_driver, capture) == 12);
static_assert(offsetof(sof_dai_driver, playback) == 48);

// DSP operations; the platform driver fills those it serves.
struct sof_ops {
  int (*probe)(snd_sof_dev *sdev);
  void (*remove)(snd_sof_dev *sdev);
  int (*shutdown)(snd_sof_dev *sdev);
  int (*run)(snd_sof_dev *sdev);
  int (*send_msg)(snd_sof_dev *sdev, void *msg);
  int (*load_firmware)(snd_sof_dev *sdev);
  int (*pre_fw_run)(snd_sof_dev *sdev);
  int (*post_fw_run)(snd_sof_dev *sdev);
  int (*suspend)(snd_sof_dev *sdev, uint32_t target_state);
  int (*resume)(snd_sof_dev *sdev);
  int (*runtime_suspend)(snd_sof_dev *sdev);
  int (*runtime_resume)(snd_sof_dev *sdev);
  int (*get_bar_index)(snd_sof_dev *sdev, uint32_t type);
  const sof_dai_driver *drv;
  int num_drv;
};

struct sof_desc {
  const snd_soc_acpi_mach *machines;
  int32_t settings[9];  // the core's settings, in its own encoding
  const void *chip_info;
  const char *tplg_filename;
  uint32_t ipc_supported_mask;  // usable entries of the four tables below
  uint32_t ipc_default;
  uint32_t reserved0;
  const char *default_fw_path[2];
  const char *default_lib_path[2];
  const char *default_tplg_path[2];
  const char *default_fw_filename[2];
  sof_ops *ops;
  int (*ops_init)(snd_sof_dev *sdev);
  void (*ops_free)(snd_sof_dev *sdev);
};
static_assert(offsetof(sof_desc, settings) == 4);
static_assert(offsetof(sof_desc, chip_info) == 40);
static_assert(offsetof(sof_desc, tplg_filename) == 44);
static_assert(offsetof(sof_desc, default_fw_path) == 60);
static_assert(offsetof(sof_desc, ops) == 92);
static_assert(sizeof(sof_desc) == 104);

// Provided by the SOF core's PCI front end (namespace SND_SOC_SOF_PCI_DEV).
extern "C" {
int sof_pci_probe(pci_dev *pci, const pci_device_id *pci_id);
void sof_pci_remove(pci_dev *pci);
extern const dev_pm_ops sof_pci_pm;
}
