// The stub's own options on the kernel command line; the kernel body
// reads the same line again for its own.
#include "stub_options.h"

#include "boot_string.h"
#include "params.h"
#include "stub_cmdline.h"
#include "stub_console.h"
#include "stub_video_option.h"

uint8_t opt_nokaslr;
uint8_t opt_noinitrd;
uint8_t opt_nochunk;
uint8_t opt_disable_pci_dma;
int32_t opt_mem_encrypt;

namespace {

void apply_efi_words(const char *value) {
  opt_nochunk = list_has_word(value, "nochunk");
  if (list_has_word(value, "disable_early_pci_dma")) opt_disable_pci_dma = 1;
  if (list_has_word(value, "no_disable_early_pci_dma")) opt_disable_pci_dma = 0;
  if (list_has_word(value, "debug")) stub_loglevel = 10;
}

// False once "--" ends the options.
bool apply_param(const char *param, const char *value) {
  if (!value && !strcmp(param, "--")) return false;
  if (!strcmp(param, "nokaslr")) {
    opt_nokaslr = 1;
  } else if (!strcmp(param, "quiet")) {
    stub_loglevel = 4;
  } else if (!strcmp(param, "noinitrd")) {
    opt_noinitrd = 1;
  } else if (!value) {
    // the options below need a value
  } else if (!strcmp(param, "mem_encrypt")) {
    if (list_has_word(value, "on"))
      opt_mem_encrypt = 1;
    else if (list_has_word(value, "off"))
      opt_mem_encrypt = -1;
  } else if (!strcmp(param, "efi")) {
    apply_efi_words(value);
  } else if (!strcmp(param, "video")) {
    if (string_starts_with(value, "efifb:")) parse_video_efifb(value + 6);
  }
  return true;
}

}  // namespace

efi_status stub_parse_cmdline(const char *line) {
  if (!line) return EFI_SUCCESS;
  size_t length = strnlen(line, stub_cmdline_max);
  char *copy;
  efi_status status =
      stub_boot_services()->AllocatePool(EfiLoaderData, length + 1, reinterpret_cast<void **>(&copy));
  if (status != EFI_SUCCESS) return status;
  // next_param writes NULs into the text; the block's line stays as it is.
  memcpy(copy, line, length);
  copy[length] = '\0';

  char *rest = skip_blanks(copy);
  while (*rest) {
    char *param, *value;
    rest = next_param(rest, &param, &value);
    if (!apply_param(param, value)) break;
  }
  stub_boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}
