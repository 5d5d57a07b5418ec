// What the stand-in sibling modules record of the calls they receive, and
// the answers tests set for them. Each record is a global of its module;
// tests reach it by name through the module host.
#pragma once

#include <stdint.h>

struct device;
struct pci_dev;
struct pci_device_id;
struct regmap;
struct snd_sof_dev;
struct inv_icm42607_chip;
struct cs42xx8_driver_data;

// snd-acp-config: "acp_config_record".
struct acp_config_record {
  int calls;
  pci_dev *last_pci;
  int answer;  // configuration value returned
};

// snd-sof-pci: "sof_pci_record".
struct sof_pci_record {
  int probe_calls;
  pci_dev *probe_pci;
  const pci_device_id *probe_id;
  int ops_init_result;
  int probe_answer;    // 0: the result of the DSP probe; else returned instead
  uint8_t first_boot;  // boot flag of the next device record
  snd_sof_dev *sdev;   // the last device record made
  int remove_calls;
  pci_dev *remove_pci;
};

// snd-sof-amd-acp: "acp_common_record", calls per operation.
enum acp_operation {
  acp_op_common_probe,
  acp_op_common_remove,
  acp_op_common_load_firmware,
  acp_op_common_post_fw_run,
  acp_op_common_suspend,
  acp_op_common_resume,
  acp_op_common_runtime_suspend,
  acp_op_common_runtime_resume,
  acp_op_common_other,
  acp_op_probe,
  acp_op_remove,
  acp_op_suspend,
  acp_op_resume,
  acp_op_suspend_runtime,
  acp_op_resume_runtime,
  acp_op_load_signed_firmware,
  acp_op_count
};
struct acp_common_record {
  int calls[acp_op_count];
  snd_sof_dev *last_sdev;
};

// versal-sysmon-core: "sysmon_core_record".
struct sysmon_core_record {
  int calls;
  device *dev;
  regmap *map;
  int answer;
};

// inv-icm42607: "icm42607_core_record".
struct icm42607_core_record {
  int calls;
  regmap *map;
  const inv_icm42607_chip *chip;
  int (*bus_setup)(void *state);
  int bus_setup_result;
  int answer;  // 0: the bus set-up's result; else returned instead
};

// snd-soc-cs42xx8: "cs42xx8_core_record".
struct cs42xx8_core_record {
  int calls;
  device *dev;
  regmap *map;
  const cs42xx8_driver_data *data;
  int answer;
};

// snd-hda-scodec-aw88399: "aw88399_hda_record".
struct aw88399_hda_record {
  int probe_calls;
  device *probe_dev;
  regmap *map;
  int answer;
  int remove_calls;
  device *remove_dev;
};
