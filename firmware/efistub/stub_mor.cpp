// The request is set only where the platform offers it: creating the
// variable would not make a firmware without the feature wipe anything.
#include "stub_mor.h"

namespace {

const char16_t request_text[] = u"MemoryOverwriteRequestControl";
constexpr uint32_t request_attributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

void enable_memory_overwrite() {
  efi_runtime_services *rt = stub_runtime_services();
  const efi_char16 *name = reinterpret_cast<const efi_char16 *>(request_text);
  efi_uintn size = 0;
  if (rt->GetVariable(name, &MEMORY_ONLY_RESET_CONTROL_GUID, nullptr, &size, nullptr) == EFI_NOT_FOUND)
    return;
  uint8_t request = 1;
  rt->SetVariable(name, &MEMORY_ONLY_RESET_CONTROL_GUID, request_attributes, 1, &request);
}
