// Stand-in for the ACP platform configuration: answers the configuration
// query with the value a test sets and holds the ACP 7.x machine table.
#include "module.h"
#include "sibling_records.h"
#include "sound/acp.h"

struct snd_soc_acpi_mach {
  char id[16];
  const char *drv_name;
};

extern "C" {

acp_config_record acp_config_record;

const snd_soc_acpi_mach snd_soc_acpi_amd_acp7x_sof_machines[] = {{"AMDI1010", "acp7x-mach"}, {}};
EXPORT_SYMBOL(snd_soc_acpi_amd_acp7x_sof_machines);

int snd_amd_acp_find_config(pci_dev *pci) {
  acp_config_record.calls++;
  acp_config_record.last_pci = pci;
  return acp_config_record.answer;
}
EXPORT_SYMBOL(snd_amd_acp_find_config);

}  // extern "C"

MODULE_DESCRIPTION("ACP platform configuration stand-in");
