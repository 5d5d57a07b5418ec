// UTF-16 load options turned into the UTF-8 kernel command line.
#include "stub_cmdline.h"

#include "char_class.h"
#include "stub_console.h"
#include "stub_measure.h"
#include "utf16.h"

namespace {

// UTF-8 bytes of the options up to a NUL or line feed; over the maximum,
// cut back to the last blank outside double quotes.
int32_t cmdline_length(const uint8_t *units, uint32_t count) {
  int32_t length = 0, cut = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t unit = utf16_unit(units, i);
    if (!unit || unit == '\n') break;
    if (unit == '"')
      quoted = !quoted;
    else if (unit < 0x80 && !quoted && is_space_char(static_cast<char>(unit)))
      cut = length;
    if (is_high_surrogate(unit) && i + 1 == count) break;
    int taken;
    length += utf8_bytes_of(units, i, &taken);
    i += taken - 1;
    if (length > stub_cmdline_max) {
      stub_printk("\0013ERROR: Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return length;
}

}  // namespace

char *build_cmdline_from_load_options(efi_loaded_image *image) {
  const void *options = image->LoadOptions;
  uint32_t size = image->LoadOptionsSize;
  // A size without a buffer measures and converts nothing.
  if (!options) size = 0;
  if (size) tpm_measure_tagged_event(reinterpret_cast<uintptr_t>(options), size, measure_load_options);
  load_option_fixup(&options, &size);
  const uint8_t *units = static_cast<const uint8_t *>(options);
  int32_t length = units ? cmdline_length(units, size / 2) : 0;

  char *line;
  if (stub_boot_services()->AllocatePool(EfiLoaderData, length + 1, reinterpret_cast<void **>(&line)) !=
      EFI_SUCCESS)
    return nullptr;
  snprintf(line, length + 1, "%.*ls", length, units);
  return line;
}
