// Seeds come from up to three sources: the RNG protocol, the variable
// "RandomSeed" (deleted once read, so no seed is handed out twice) and a seed
// table that a boot loader installed before us.
#include "stub_random.h"

#include "boot_string.h"
#include "efi_rng.h"
#include "saturating_add.h"
#include "stub_config_table.h"
#include "stub_console.h"
#include "stub_rollback.h"

namespace {

constexpr uint32_t rng_seed_bytes = 32;
// An earlier table longer than this is not merged.
constexpr uint32_t max_merged_seed = 512;
const char16_t random_seed_text[] = u"RandomSeed";
const efi_char16 *const random_seed_name = reinterpret_cast<const efi_char16 *>(random_seed_text);

efi_rng_protocol *locate_rng(efi_status *status) {
  void *interface = nullptr;
  *status = stub_boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
  return *status == EFI_SUCCESS ? static_cast<efi_rng_protocol *>(interface) : nullptr;
}

void report_no_seed(const random_seed_table *earlier, const char *warning) {
  stub_printk(warning);
  if (earlier) stub_printk("\0014WARNING: Retaining bootloader-supplied seed only");
}

}  // namespace

efi_status rng_get_bytes(uint32_t length, uint8_t *out) {
  efi_status status;
  efi_rng_protocol *rng = locate_rng(&status);
  if (!rng) return status;
  return rng->GetRNG(rng, nullptr, length, out);
}

efi_status install_random_seed_table() {
  efi_boot_services *bs = stub_boot_services();
  efi_runtime_services *rt = stub_runtime_services();

  efi_status status;
  efi_rng_protocol *rng = locate_rng(&status);

  efi_uintn variable_size = 0;
  rt->GetVariable(random_seed_name, &RANDOM_SEED_TABLE_GUID, nullptr, &variable_size, nullptr);
  if (!variable_size && !rng) return status;

  auto *earlier = static_cast<random_seed_table *>(stub_get_config_table(RANDOM_SEED_TABLE_GUID));
  uint32_t merged = earlier && earlier->seed_length <= max_merged_seed ? earlier->seed_length : 0;

  // Saturating, so that a huge variable fails the allocation instead of
  // shrinking the buffer it is then read into.
  uint32_t size = saturating_add(sizeof(random_seed_table), rng ? rng_seed_bytes : 0);
  size = saturating_add(size, variable_size);
  size = saturating_add(size, merged);
  random_seed_table *seed = nullptr;
  status = bs->AllocatePool(EfiACPIReclaimMemory, size, reinterpret_cast<void **>(&seed));
  if (status != EFI_SUCCESS) {
    report_no_seed(earlier, "\0014WARNING: Failed to allocate memory for RNG seed.\n");
    return status;
  }

  uint32_t count = 0;
  efi_status failed = EFI_SUCCESS;
  if (rng) {
    status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, rng_seed_bytes, seed->seed);
    if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, rng_seed_bytes, seed->seed);
    if (status == EFI_SUCCESS)
      count = rng_seed_bytes;
    else
      failed = status;
  }

  if (variable_size) {
    efi_uintn read = variable_size;
    status = rt->GetVariable(random_seed_name, &RANDOM_SEED_TABLE_GUID, nullptr, &read, seed->seed + count);
    if (status == EFI_SUCCESS)
      status = rt->SetVariable(random_seed_name, &RANDOM_SEED_TABLE_GUID, 0, 0, nullptr);
    // A seed that stays in the variable could be handed out again: use it
    // only once it is gone.
    if (status == EFI_SUCCESS) {
      count += read;
    } else {
      memset(seed->seed + count, 0, variable_size);
      failed = status;
    }
  }

  if (count) {
    if (merged) {
      memcpy(seed->seed + count, earlier->seed, merged);
      count += merged;
    }
    seed->seed_length = count;
    status = bs->InstallConfigurationTable(&RANDOM_SEED_TABLE_GUID, seed);
    if (status == EFI_SUCCESS) {
      // A merged table is gone: the new one, holding its seed, takes its
      // place for good, also when the boot fails later.
      if (merged) {
        memset(earlier->seed, 0, merged);
        bs->FreePool(earlier);
      } else {
        rollback_note_pool(seed, size);
        rollback_note_table(&RANDOM_SEED_TABLE_GUID, earlier, 1);
      }
      return EFI_SUCCESS;
    }
    failed = status;
  }

  memset(seed, 0, size);
  bs->FreePool(seed);
  report_no_seed(earlier, "\0014WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  return failed;
}
