// Boot-test loader: a multiboot kernel that QEMU starts with bootimage as its
// module, and that boots the image the way a 32-bit boot loader does, but at
// a placement of the test's choosing:
//   - copies the protected-mode part to load=ADDR (default: the header's
//     preferred load address),
//   - prepares a cleared block: header copy, align=ADDR as pm_alignment when
//     given, the command line, the memory map from the multiboot information,
//   - with the word "uncleared", starts the block from the image's first
//     sector instead of zeros (its 0xFF fill sets the block's sentinel) and
//     leaves an RSDP address there that the image must drop,
//   - leaves load_flags bit 1 set, EBX non-zero and the direction flag up,
//     which the image has to clean up,
//   - enters the protected-mode entry with flat segments (code 0x10, data 0x18).
// The options are words of the module's string (QEMU: -initrd "bootimage load=0x1100000").
// The kernel command line is the loader's own (QEMU: -append).

#include <stddef.h>
#include <stdint.h>

#include "com1.h"

extern "C" {
extern char loader_end[];
void loader_main(uint32_t magic, const uint8_t *mbi);
[[noreturn]] void enter_protected_mode(uint32_t entry, void *block);
}

namespace {

using com1::kv_hex;
using com1::kv_text;

constexpr uint32_t multiboot_loader_magic = 0x2BADB002;
constexpr uint32_t cmdline_size = 2048;
constexpr uint32_t e820_max = 128;
constexpr uint64_t stale_rsdp = 0xDEAD0000;

alignas(4096) uint8_t block[4096];
char cmdline[cmdline_size];

[[noreturn]] void fail(const char *why) {
  kv_text("loader.error", why);
  com1::outb(0xF4, 0x7F);  // QEMU's isa-debug-exit
  for (;;) asm volatile("cli; hlt");
}

template <class T>
T rd(const uint8_t *p, uint32_t off) {
  T v;
  __builtin_memcpy(&v, p + off, sizeof v);
  return v;
}

template <class T>
void wr(uint8_t *p, uint32_t off, T v) {
  __builtin_memcpy(p + off, &v, sizeof v);
}

void copy_bytes(uint8_t *dst, const uint8_t *src, uint32_t n) {
  if (dst > src) {
    while (n--) dst[n] = src[n];
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// The text after `prefix` when s begins with it, else null.
const char *after_prefix(const char *s, const char *prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return nullptr;
  return s;
}

uint32_t parse_hex(const char *s) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  uint32_t v = 0;
  for (;; ++s) {
    const char c = *s;
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return v;
    v = v << 4 | d;
  }
}

bool has_word(const char *s, const char *word) {
  while (*s) {
    while (*s == ' ') ++s;
    const char *rest = after_prefix(s, word);
    if (rest && (*rest == ' ' || *rest == 0)) return true;
    while (*s && *s != ' ') ++s;
  }
  return false;
}

// Value of the word "name=..." in a blank-separated string, or `fallback`.
uint32_t hex_option(const char *s, const char *name, uint32_t fallback) {
  while (*s) {
    while (*s == ' ') ++s;
    if (const char *value = after_prefix(s, name)) return parse_hex(value);
    while (*s && *s != ' ') ++s;
  }
  return fallback;
}

// Multiboot memory map to the block's table.
uint32_t fill_e820(const uint8_t *mbi) {
  if (!(rd<uint32_t>(mbi, 0) & (1u << 6))) return 0;
  const uint32_t length = rd<uint32_t>(mbi, 44);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(rd<uint32_t>(mbi, 48));
  const uint8_t *end = p + length;
  uint32_t n = 0;
  while (p + 24 <= end && n < e820_max) {
    const uint32_t off = 0x2D0 + 20 * n;
    wr(block, off, rd<uint64_t>(p, 4));
    wr(block, off + 8, rd<uint64_t>(p, 12));
    wr(block, off + 16, rd<uint32_t>(p, 20));
    ++n;
    p += rd<uint32_t>(p, 0) + 4;
  }
  return n;
}

// QEMU puts the kernel's file name in front of the -append text.
void copy_cmdline(const uint8_t *mbi) {
  if (!(rd<uint32_t>(mbi, 0) & (1u << 2))) return;
  const char *s = reinterpret_cast<const char *>(rd<uint32_t>(mbi, 16));
  while (*s && *s != ' ') ++s;
  while (*s == ' ') ++s;
  uint32_t n = 0;
  while (s[n] && n < cmdline_size - 1) {
    cmdline[n] = s[n];
    ++n;
  }
  cmdline[n] = 0;
}

}  // namespace

extern "C" void loader_main(uint32_t magic, const uint8_t *mbi) {
  com1::init();
  if (magic != multiboot_loader_magic) fail("not started by a multiboot loader");
  if (!(rd<uint32_t>(mbi, 0) & (1u << 3)) || rd<uint32_t>(mbi, 20) == 0) fail("no module");
  const uint8_t *mod = reinterpret_cast<const uint8_t *>(rd<uint32_t>(mbi, 24));
  const uint8_t *image = reinterpret_cast<const uint8_t *>(rd<uint32_t>(mod, 0));
  const uint32_t image_size = rd<uint32_t>(mod, 4) - rd<uint32_t>(mod, 0);
  const char *options = reinterpret_cast<const char *>(rd<uint32_t>(mod, 8));
  if (image < reinterpret_cast<const uint8_t *>(loader_end)) fail("module overlaps the loader");
  if (image_size < 0x400 || rd<uint32_t>(image, 0x202) != 0x53726448) fail("module is not a boot image");

  uint32_t setup_sectors = image[0x1F1];
  if (setup_sectors == 0) setup_sectors = 4;
  const uint32_t pm_offset = (setup_sectors + 1) * 512;
  if (pm_offset >= image_size) fail("no protected-mode part");
  const uint32_t pm_size = image_size - pm_offset;

  const uint32_t load = hex_option(options, "load=", rd<uint32_t>(image, 0x258));
  uint8_t *pm = reinterpret_cast<uint8_t *>(load);
  copy_bytes(pm, image + pm_offset, pm_size);

  // The block starts cleared (zero-initialised data), or from the image's
  // first sector when asked; the image's boot header is copied in either way.
  if (has_word(options, "uncleared")) {
    copy_bytes(block, image, 0x1F1);
    wr<uint64_t>(block, 0x070, stale_rsdp);
  }
  const uint32_t header_end = 0x202 + image[0x201];
  copy_bytes(block + 0x1F1, image + 0x1F1, header_end - 0x1F1);
  block[0x210] = 0xFF;   // loader type: undefined
  block[0x211] |= 0x02;  // "randomised", left stale on purpose: the image must clear it
  wr<uint32_t>(block, 0x214, load);
  wr<uint32_t>(block, 0x230, hex_option(options, "align=", rd<uint32_t>(image, 0x230)));
  copy_cmdline(mbi);
  wr<uint32_t>(block, 0x228, reinterpret_cast<uint32_t>(cmdline));
  if (rd<uint32_t>(mbi, 0) & 1u) wr<uint32_t>(block, 0x1E0, rd<uint32_t>(mbi, 8));
  block[0x1E8] = static_cast<uint8_t>(fill_e820(mbi));

  kv_hex("loader.pm_address", load);
  kv_hex("loader.pm_size", pm_size);
  kv_hex("loader.pm_alignment", rd<uint32_t>(block, 0x230));
  kv_hex("loader.block", reinterpret_cast<uint32_t>(block));
  kv_hex("loader.sentinel", block[0x1EF]);
  com1::kv_dec("loader.e820_count", block[0x1E8]);
  enter_protected_mode(load, block);
}
