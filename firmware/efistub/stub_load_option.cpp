// Recognition of a boot-option record passed whole as load options.
#include "stub_cmdline.h"

#include "stub_console.h"

namespace {

// Bits 0, 3 and 8 to 12; a record whose attribute word has any other bit set is not taken for a
// boot option.
constexpr uint32_t known_attributes = 0x1F09;

uint8_t warned_descriptor;
uint8_t warned_workaround;

uint16_t read16(const uint8_t *p) { return p[0] | p[1] << 8; }
uint32_t read32(const uint8_t *p) { return read16(p) | uint32_t{read16(p + 2)} << 16; }

// Bit 7 of the type is masked off, so 0x7F and 0xFF both count. Subtype 0xFF is required, so a
// node that ends only one instance of the path does not stop the walk.
bool is_end_node(const uint8_t *node) { return (node[0] & 0x7F) == 0x7F && node[1] == 0xFF; }

// Offset just past the end node, or 0 when no well-formed list ends it.
uint32_t device_path_end(const uint8_t *p, uint32_t at, uint32_t size) {
  for (;;) {
    // The subtraction cannot wrap: the start offset lies within size, and each step adds a length
    // already checked against what remains.
    if (size - at < 4) return 0;
    uint16_t length = read16(p + at + 2);
    if (length < 4 || length > size - at) return 0;
    bool end = is_end_node(p + at);
    at += length;
    if (end) return at;
  }
}

}  // namespace

// Both outputs stay untouched until every check has passed, so ordinary command-line text goes
// through unchanged.
void load_option_fixup(const void **options, uint32_t *size) {
  const uint8_t *p = static_cast<const uint8_t *>(*options);
  uint32_t total = *size;
  if (!p || total < 6) return;
  if (read32(p) & ~known_attributes) return;
  uint16_t path_length = read16(p + 4);

  uint32_t at = 6;
  for (;;) {
    if (total - at < 2) return;
    uint16_t unit = read16(p + at);
    at += 2;
    if (!unit) break;
  }
  uint32_t description_end = at;
  uint32_t path_end = device_path_end(p, at, total);
  // The path must fill exactly the length the record states: a five-letter description ends at 6 +
  // 12 = 18, so a stated length of 30 needs the end node to finish at 48.
  if (!path_end || path_end - description_end != path_length) return;

  if (!warned_descriptor) {
    warned_descriptor = 1;
    stub_printk("\0014WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n");
  }
  if (!warned_workaround) {
    warned_workaround = 1;
    stub_printk("\0014WARNING: [Firmware Bug]: Using OptionalData as a workaround\n");
  }
  *options = path_end < total ? p + path_end : nullptr;
  *size = total - path_end;
}
