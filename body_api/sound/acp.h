// The ACP family's common DSP code and platform configuration, as a
// platform driver of one ACP generation uses them.
#pragma once

#include <stdint.h>

#include "pci/pci.h"
#include "sound/sof.h"

// One ACP generation's description; only the common code reads it.
struct acp_chip_info {
  const char *name;
  uint32_t settings[18];
};
static_assert(sizeof(acp_chip_info) == 76);

// Common code (namespace SND_SOC_SOF_AMD_COMMON).
extern "C" {
extern const sof_ops sof_acp_common_ops;
int amd_sof_acp7x_probe(snd_sof_dev *sdev);
void amd_sof_acp7x_remove(snd_sof_dev *sdev);
int amd_sof_acp7x_suspend(snd_sof_dev *sdev, uint32_t target_state);
int amd_sof_acp7x_resume(snd_sof_dev *sdev);
int amd_sof_acp7x_suspend_runtime(snd_sof_dev *sdev);
int amd_sof_acp7x_resume_runtime(snd_sof_dev *sdev);
int acp_sof_load_signed_firmware(snd_sof_dev *sdev);
}

// Platform configuration.
extern "C" {
int snd_amd_acp_find_config(pci_dev *pci);
extern const snd_soc_acpi_mach snd_soc_acpi_amd_acp7x_sof_machines[];
}
