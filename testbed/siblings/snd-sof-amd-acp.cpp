// Stand-in for the ACP family's common DSP code: a common operations record
// whose every member is set, and the ACP 7.x operations, each counting its
// calls.
#include "module.h"
#include "sibling_records.h"
#include "sound/acp.h"

extern "C" {

// Each operation here, common or ACP 7.x, passes its own index to one counting helper, which
// updates this global and reports success. The two groups have separate counters, so a test can
// tell whether a driver kept a common operation or replaced it with an ACP 7.x one.
acp_common_record acp_common_record;

}  // extern "C"

// op indexes the calls array directly, so it must be below acp_op_count, which is the array's
// size. The constant 0 makes each operation returning int succeed.
static int count(acp_operation op, snd_sof_dev *sdev) {
  acp_common_record.calls[op]++;
  acp_common_record.last_sdev = sdev;
  return 0;
}

static int common_probe(snd_sof_dev *sdev) { return count(acp_op_common_probe, sdev); }
static void common_remove(snd_sof_dev *sdev) { count(acp_op_common_remove, sdev); }
// Serves three members of the operations record and shares its counter with common_send_msg and
// common_bar_index, so that count alone does not tell which of the five was called.
static int common_other(snd_sof_dev *sdev) { return count(acp_op_common_other, sdev); }
static int common_send_msg(snd_sof_dev *sdev, void *) { return count(acp_op_common_other, sdev); }
static int common_load_firmware(snd_sof_dev *sdev) { return count(acp_op_common_load_firmware, sdev); }
static int common_post_fw_run(snd_sof_dev *sdev) { return count(acp_op_common_post_fw_run, sdev); }
// The target state is dropped: suspends to different states add to the same counter.
static int common_suspend(snd_sof_dev *sdev, uint32_t) { return count(acp_op_common_suspend, sdev); }
static int common_resume(snd_sof_dev *sdev) { return count(acp_op_common_resume, sdev); }
static int common_runtime_suspend(snd_sof_dev *sdev) { return count(acp_op_common_runtime_suspend, sdev); }
static int common_runtime_resume(snd_sof_dev *sdev) { return count(acp_op_common_runtime_resume, sdev); }
// The 0 from count doubles as the answer here, so each block type maps to index 0.
static int common_bar_index(snd_sof_dev *sdev, uint32_t) { return count(acp_op_common_other, sdev); }

static const sof_dai_driver common_dai[] = {{"acp-common-dai", 9, 0, {}, {}, nullptr}};

extern "C" {

// Initialized by position, so the order must follow the members of sof_ops. The closing 1 is the
// number of entries in common_dai and has to change with that array.
const sof_ops sof_acp_common_ops = {
    common_probe,           common_remove,         common_other,       common_other,   common_send_msg,
    common_load_firmware,   common_other,          common_post_fw_run, common_suspend, common_resume,
    common_runtime_suspend, common_runtime_resume, common_bar_index,   common_dai,     1,
};
EXPORT_SYMBOL_NS(sof_acp_common_ops, "SND_SOC_SOF_AMD_COMMON");

int amd_sof_acp7x_probe(snd_sof_dev *sdev) { return count(acp_op_probe, sdev); }
EXPORT_SYMBOL_NS(amd_sof_acp7x_probe, "SND_SOC_SOF_AMD_COMMON");
// The helper's result is discarded because removal has nothing to report.
void amd_sof_acp7x_remove(snd_sof_dev *sdev) { count(acp_op_remove, sdev); }
EXPORT_SYMBOL_NS(amd_sof_acp7x_remove, "SND_SOC_SOF_AMD_COMMON");
int amd_sof_acp7x_suspend(snd_sof_dev *sdev, uint32_t) { return count(acp_op_suspend, sdev); }
EXPORT_SYMBOL_NS(amd_sof_acp7x_suspend, "SND_SOC_SOF_AMD_COMMON");
int amd_sof_acp7x_resume(snd_sof_dev *sdev) { return count(acp_op_resume, sdev); }
EXPORT_SYMBOL_NS(amd_sof_acp7x_resume, "SND_SOC_SOF_AMD_COMMON");
int amd_sof_acp7x_suspend_runtime(snd_sof_dev *sdev) { return count(acp_op_suspend_runtime, sdev); }
EXPORT_SYMBOL_NS(amd_sof_acp7x_suspend_runtime, "SND_SOC_SOF_AMD_COMMON");
int amd_sof_acp7x_resume_runtime(snd_sof_dev *sdev) { return count(acp_op_resume_runtime, sdev); }
EXPORT_SYMBOL_NS(amd_sof_acp7x_resume_runtime, "SND_SOC_SOF_AMD_COMMON");
int acp_sof_load_signed_firmware(snd_sof_dev *sdev) { return count(acp_op_load_signed_firmware, sdev); }
EXPORT_SYMBOL_NS(acp_sof_load_signed_firmware, "SND_SOC_SOF_AMD_COMMON");

}  // extern "C"

MODULE_DESCRIPTION("ACP common DSP code stand-in");
