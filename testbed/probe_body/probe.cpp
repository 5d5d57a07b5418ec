// Probe kernel body: checks what it can know about its own placement and
// reports on COM1 what it received from the image. The report format is
// described in README.md beside this file.
//
// The body runs where the image placed it, with paging off. The code is
// position-independent, so it runs from physical addresses; the absolute
// words it carries are only read and compared, never followed.
//
// The block is read through its fixed offsets here rather than through the
// image's own header: an independent reading is what catches a layout fault.

#include <stddef.h>
#include <stdint.h>

#include "com1.h"
#include "image_constants.h"
#include "pci_bridges.h"

#pragma GCC visibility push(hidden)

namespace {

constexpr uint32_t virt_base = KERNEL_PHYS_TO_VIRT;
constexpr uint32_t link_phys_base = KERNEL_PHYS_LINK_BASE;

using namespace com1;

constexpr uint16_t debug_exit_port = 0xF4;

void kv_check(const char *name, bool passed) {
  puts("check.");
  puts(name);
  puts(passed ? "=pass\n" : "=fail\n");
}

// Hides a pointer's origin from the optimiser, so that reads through it are
// real memory reads and not folded from the initialisers seen at build time.
template <class T>
T *opaque(T *p) {
  asm("" : "+r"(p));
  return p;
}

// ---- what the entry recorded ----------------------------------------------

struct entry_state {
  uint32_t esi, ebx, eflags, cr0;
  uint32_t cs, ds, es, fs, gs, ss;
  uint16_t gdt_limit;
  uint8_t gdt_base[4];  // unaligned, as sgdt stores it
  uint16_t padding;
  // The table's first four entries as they were at the entry: the body's
  // own zero-initialised data may cover the image's copy of it.
  uint8_t gdt[32];
};
static_assert(offsetof(entry_state, esi) == 0);
static_assert(offsetof(entry_state, eflags) == 8);
static_assert(offsetof(entry_state, cr0) == 12);
static_assert(offsetof(entry_state, cs) == 16);
static_assert(offsetof(entry_state, ss) == 36);
static_assert(offsetof(entry_state, gdt_limit) == 40);
static_assert(offsetof(entry_state, gdt) == 48);
static_assert(sizeof(entry_state) == 80);

// ---- data that must arrive intact ------------------------------------------

// Generated at build time by the compiler and again at run time by the check.
constexpr uint32_t pattern_next(uint32_t &s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

template <uint32_t N>
struct pattern_words {
  uint32_t w[N];
};

template <uint32_t N>
constexpr pattern_words<N> make_pattern(uint32_t seed) {
  pattern_words<N> p{};
  for (uint32_t i = 0; i < N; ++i) p.w[i] = pattern_next(seed);
  return p;
}

constexpr uint32_t text_pattern_seed = 0x9E3779B9;
constexpr uint32_t data_pattern_seed = 0x2545F491;
constexpr uint32_t text_pattern_words = 256 * 1024 / 4;
constexpr uint32_t data_pattern_words = 64 * 1024 / 4;

// Read-only (text segment) and writable (data segment) copies; constinit:
// nothing runs constructors here.
constinit const pattern_words<text_pattern_words> text_pattern =
    make_pattern<text_pattern_words>(text_pattern_seed);
constinit pattern_words<data_pattern_words> data_pattern =
    make_pattern<data_pattern_words>(data_pattern_seed);

// Number of words that differ from the generator's sequence.
uint32_t pattern_mismatches(const uint32_t *words, uint32_t n, uint32_t seed) {
  words = opaque(words);
  uint32_t bad = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (words[i] != pattern_next(seed)) ++bad;
  return bad;
}

}  // namespace

extern "C" {
extern entry_state probe_entry_state;
extern char probe_image_start[];
extern const uint8_t probe_stack_load[];
extern char probe_stack_top[];
extern char probe_bss_start[];
extern char probe_bss_end[];
// The shape's parts (shape.S); empty in the default body.
extern const uint32_t probe_text_fill[], probe_text_fill_end[], probe_text_fill_word;
extern const uint32_t probe_data_fill[], probe_data_fill_end[], probe_data_fill_word;
extern const uint32_t probe_extra_relocs[], probe_extra_relocs_end[];
extern const uint32_t probe_bss_extra[], probe_bss_extra_end[];
void probe_main();
}

namespace {

// ---- relocated words ---------------------------------------------------------

uint32_t reloc_anchor_data = 0x5A5A5A5A;

// Absolute addresses in both segments, some with an addend; the image adds
// the displacement to each.
#define RELOCATED_TARGETS(X)                \
  X(probe_image_start)                      \
  X(probe_entry_state)                      \
  X(text_pattern)                           \
  X(text_pattern.w[text_pattern_words - 1]) \
  X(data_pattern.w[1234])                   \
  X(reloc_anchor_data)                      \
  X(probe_stack_top)                        \
  X(probe_bss_end)                          \
  X(puts)

#define AS_WORD(target) reinterpret_cast<const void *>(&(target)),
const void *const text_relocated[] = {RELOCATED_TARGETS(AS_WORD)};
const void *data_relocated[] = {RELOCATED_TARGETS(AS_WORD)};

// Words that look like link addresses but carry no relocation: they must
// arrive unchanged.
#define LOOKALIKE_WORDS \
  { 0xC1000000, 0xC1000040, 0xC1001000, 0x01000000 }
const uint32_t text_lookalikes[] = LOOKALIKE_WORDS;
uint32_t data_lookalikes[] = LOOKALIKE_WORDS;
constexpr uint32_t lookalike_count = sizeof(text_lookalikes) / sizeof(text_lookalikes[0]);

// Where each target is now: computed by the code from its own run-time
// address. opaque() keeps the compiler from taking the addresses from an
// initialised (and so relocated) table instead.
#define AS_RUNTIME(target) reinterpret_cast<uint32_t>(opaque(&(target))),

struct reloc_result {
  uint32_t checked;
  uint32_t bad;
};

reloc_result check_relocations() {
  const uint32_t runtime[] = {RELOCATED_TARGETS(AS_RUNTIME)};
  constexpr uint32_t n = sizeof(runtime) / sizeof(runtime[0]);
  const void *const *text = opaque(text_relocated);
  const void *const *data = opaque(data_relocated);
  reloc_result r{0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t expected = runtime[i] + virt_base;
    r.bad += reinterpret_cast<uint32_t>(text[i]) != expected;
    r.bad += reinterpret_cast<uint32_t>(data[i]) != expected;
    r.checked += 2;
  }
  // The immediate of the entry's "mov $stack_top - virtual base, %esp".
  const uint8_t *insn = opaque(probe_stack_load);
  uint32_t imm = static_cast<uint32_t>(insn[1]) | static_cast<uint32_t>(insn[2]) << 8 |
                 static_cast<uint32_t>(insn[3]) << 16 | static_cast<uint32_t>(insn[4]) << 24;
  r.bad += insn[0] != 0xBC || imm != reinterpret_cast<uint32_t>(probe_stack_top);
  r.checked += 1;
  return r;
}

// The shape's extra words: word i names probe_image_start + 4 * (i mod 4096).
void check_extra_relocations(reloc_result &r) {
  const uint32_t *words = opaque(probe_extra_relocs);
  const uint32_t n = opaque(probe_extra_relocs_end) - words;
  const uint32_t start = reinterpret_cast<uint32_t>(opaque(probe_image_start)) + virt_base;
  for (uint32_t i = 0; i < n; ++i) r.bad += words[i] != start + 4 * (i & 0xFFF);
  r.checked += n;
  kv_dec("relocations.extra", n);
}

// Words in [begin, end) that differ from word.
uint32_t words_differing(const uint32_t *begin, const uint32_t *end, uint32_t word) {
  begin = opaque(begin);
  end = opaque(end);
  uint32_t bad = 0;
  for (const uint32_t *p = begin; p < end; ++p) bad += *p != word;
  return bad;
}

bool lookalikes_unchanged() {
  const uint32_t *text = opaque(text_lookalikes);
  const uint32_t *data = opaque(data_lookalikes);
  static constexpr uint32_t want[] = LOOKALIKE_WORDS;
  for (uint32_t i = 0; i < lookalike_count; ++i)
    if (text[i] != want[i] || data[i] != want[i]) return false;
  return true;
}

// ---- the block -----------------------------------------------------------------

template <class T>
T rd(const uint8_t *block, uint32_t off) {
  T v;
  __builtin_memcpy(&v, block + off, sizeof v);
  return v;
}

// The image's own descriptor table: its entry 0 describes the table itself
// (limit 0x1F, base = where it is), unlike a loader's null entry; 0x10 and
// 0x18 are the flat segments. The processor may have set their accessed bit.
bool gdt_is_images(const uint8_t *gdt, uint32_t base, uint32_t limit) {
  if (limit != 0x1F) return false;
  constexpr uint64_t accessed = 1ull << 40;
  return rd<uint16_t>(gdt, 0) == 0x1F && rd<uint32_t>(gdt, 2) == base &&
         (rd<uint64_t>(gdt, 0x10) & ~accessed) == 0x00CF9A000000FFFFull &&
         (rd<uint64_t>(gdt, 0x18) & ~accessed) == 0x00CF92000000FFFFull;
}

// The UEFI stub leaves the firmware's facts in the block at its exit (and
// so may a loader).
bool block_from_firmware_road(const uint8_t *block) {
  const uint32_t efi = rd<uint32_t>(block, 0x1C0);
  return efi == 0x32334C45 || efi == 0x34364C45;  // "EL32", "EL64"
}

// A loader's block holds the loader's copy of the boot header, "HdrS"
// included (GRUB's linux and linuxefi).
bool block_from_loader(const uint8_t *block) { return rd<uint32_t>(block, 0x202) == 0x53726448; }

// The block that the UEFI stub builds when the firmware starts the image is
// a zeroed page: its header copy has no "HdrS", only the fields the stub
// sets (root_readonly, video_mode, loader_type, initrd_address_max,
// cmdline_address), and the block carries the EFI signature.
bool block_from_stub(const uint8_t *block) {
  return rd<uint32_t>(block, 0x202) == 0 && block_from_firmware_road(block) &&
         rd<uint16_t>(block, 0x1F2) == 1 && rd<uint16_t>(block, 0x1FA) == 0xFFFF && block[0x210] == 0x21 &&
         rd<uint32_t>(block, 0x22C) == 0x7FFFFFFF && rd<uint32_t>(block, 0x228) != 0;
}

bool block_signature_ok(const uint8_t *block) {
  return block && (block_from_loader(block) || block_from_stub(block));
}

void report_screen(const uint8_t *b) {
  kv_hex("block.screen.cursor_col", b[0x00]);
  kv_hex("block.screen.cursor_row", b[0x01]);
  kv_hex("block.screen.mode", b[0x06]);
  kv_dec("block.screen.cols", b[0x07]);
  kv_dec("block.screen.rows", b[0x0E]);
  kv_hex("block.screen.type", b[0x0F]);
  kv_dec("block.screen.fb_width", rd<uint16_t>(b, 0x12));
  kv_dec("block.screen.fb_height", rd<uint16_t>(b, 0x14));
  kv_dec("block.screen.fb_depth", rd<uint16_t>(b, 0x16));
  kv_hex("block.screen.fb_base", rd<uint32_t>(b, 0x18));
  kv_hex("block.screen.fb_size", rd<uint32_t>(b, 0x1C));
  kv_dec("block.screen.fb_line_length", rd<uint16_t>(b, 0x24));
  puts("block.screen.fb_colors=");
  for (uint32_t i = 0; i < 8; ++i) {
    if (i) putc(',');
    put_dec(b[0x26 + i]);
  }
  putc('\n');
  kv_hex("block.screen.fb_caps", rd<uint32_t>(b, 0x36));
  kv_hex("block.screen.fb_base_high", rd<uint32_t>(b, 0x3A));
}

void report_efi(const uint8_t *b) {
  puts("block.efi.signature=");
  put_escaped(b + 0x1C0, 4);
  putc('\n');
  kv_hex("block.efi.systab", rd<uint32_t>(b, 0x1C4));
  kv_hex("block.efi.map_desc_size", rd<uint32_t>(b, 0x1C8));
  kv_hex("block.efi.map_desc_version", rd<uint32_t>(b, 0x1CC));
  kv_hex("block.efi.map", rd<uint32_t>(b, 0x1D0));
  kv_hex("block.efi.map_bytes", rd<uint32_t>(b, 0x1D4));
  kv_hex("block.efi.systab_high", rd<uint32_t>(b, 0x1D8));
  kv_hex("block.efi.map_high", rd<uint32_t>(b, 0x1DC));
}

void report_e820(const uint8_t *b) {
  uint32_t count = b[0x1E8];
  kv_dec("block.e820_count", count);
  if (count > 128) count = 128;  // the table holds no more
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = 0x2D0 + 20 * i;
    puts("block.e820.");
    put_dec(i);
    putc('=');
    put_hex(rd<uint64_t>(b, off));
    putc(',');
    put_hex(rd<uint64_t>(b, off + 8));
    putc(',');
    put_dec(rd<uint32_t>(b, off + 16));
    putc('\n');
  }
}

// The chain lives outside the block and comes from the loader: walk a
// bounded number of records and only below 4 GiB.
void report_setup_data(const uint8_t *b) {
  constexpr uint32_t max_records = 32;
  uint64_t next = rd<uint64_t>(b, 0x250);
  uint32_t n = 0;
  for (; next && n < max_records; ++n) {
    if (next >> 32) {
      kv_hex("block.setup_data.unreachable", next);
      break;
    }
    const uint8_t *rec = reinterpret_cast<const uint8_t *>(static_cast<uint32_t>(next));
    puts("block.setup_data.");
    put_dec(n);
    putc('=');
    put_hex(next);
    putc(',');
    put_hex(rd<uint32_t>(rec, 8));
    putc(',');
    put_hex(rd<uint32_t>(rec, 12));
    putc('\n');
    next = rd<uint64_t>(rec, 0);
  }
  kv_dec("block.setup_data_count", n);
}

void report_cmdline(const uint8_t *b) {
  const uint32_t addr = rd<uint32_t>(b, 0x228);
  const uint32_t high = rd<uint32_t>(b, 0xC8);
  kv_hex("block.cmdline_address", static_cast<uint64_t>(high) << 32 | addr);
  if (addr == 0 || high != 0) return;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(addr);
  uint32_t len = 0;
  while (len < 4096 && s[len]) ++len;  // bounded: the loader gives at most cmdline_max
  puts("block.cmdline=");
  put_escaped(s, len);
  putc('\n');
}

// Position-weighted byte sum of the initial RAM disk: shows its bytes and
// their order (for a disk below 4 GiB; paging is off).
void report_initrd_sum(const uint8_t *b) {
  uint32_t address = rd<uint32_t>(b, 0x218), size = rd<uint32_t>(b, 0x21C);
  if (!size || rd<uint32_t>(b, 0xC0) || rd<uint32_t>(b, 0xC4)) return;
  const uint8_t *disk = reinterpret_cast<const uint8_t *>(address);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += i * disk[i];
  kv_hex("block.initrd_sum", sum);
}

void report_block(const uint8_t *b) {
  kv_hex("block.address", reinterpret_cast<uint32_t>(b));
  puts(block_from_loader(b) ? "block.built_by=loader\n" : "block.built_by=stub\n");
  puts("block.header_magic=");
  put_escaped(b + 0x202, 4);
  putc('\n');
  kv_hex("block.header_version", rd<uint16_t>(b, 0x206));
  kv_hex("block.loader_type", b[0x210]);
  kv_hex("block.load_flags", b[0x211]);
  kv_hex("block.extended_load_flags", rd<uint16_t>(b, 0x236));
  kv_hex("block.root_readonly", rd<uint16_t>(b, 0x1F2));
  kv_hex("block.video_mode", rd<uint16_t>(b, 0x1FA));
  kv_hex("block.pm_alignment", rd<uint32_t>(b, 0x230));
  kv_hex("block.sentinel", b[0x1EF]);
  kv_hex("block.secure_boot", b[0x1EC]);
  kv_hex("block.alt_mem_kib", rd<uint32_t>(b, 0x1E0));
  kv_hex("block.acpi_rsdp", rd<uint64_t>(b, 0x070));
  kv_hex("block.initrd_address", static_cast<uint64_t>(rd<uint32_t>(b, 0xC0)) << 32 | rd<uint32_t>(b, 0x218));
  kv_hex("block.initrd_size", static_cast<uint64_t>(rd<uint32_t>(b, 0xC4)) << 32 | rd<uint32_t>(b, 0x21C));
  report_initrd_sum(b);
  report_cmdline(b);
  report_e820(b);
  report_efi(b);
  report_screen(b);
  report_setup_data(b);
}

}  // namespace

extern "C" void probe_main() {
  com1::init();
  puts("\nprobe.begin\n");

  const entry_state &st = *opaque(&probe_entry_state);
  kv_hex("entry.esi", st.esi);
  kv_hex("entry.ebx", st.ebx);
  kv_hex("entry.eflags", st.eflags);
  kv_hex("entry.cr0", st.cr0);
  kv_hex("entry.cs", st.cs);
  kv_hex("entry.ds", st.ds);
  kv_hex("entry.es", st.es);
  kv_hex("entry.fs", st.fs);
  kv_hex("entry.gs", st.gs);
  kv_hex("entry.ss", st.ss);
  const uint32_t gdt_base = rd<uint32_t>(st.gdt_base, 0);
  kv_hex("entry.gdt_base", gdt_base);
  kv_hex("entry.gdt_limit", st.gdt_limit);

  // What holds on every road.
  const uint8_t *block = reinterpret_cast<const uint8_t *>(st.esi);
  const bool block_ok = block_signature_ok(block);
  kv_check("block_at_esi", block_ok);

  const uint32_t address = reinterpret_cast<uint32_t>(opaque(probe_image_start));
  kv_hex("probe.address", address);
  kv_hex("probe.displacement", address - link_phys_base);

  // The hand-over of the image's own decompressor (the direct and legacy roads).
  const bool ebx_zero = st.ebx == 0;
  const bool interrupts_off = !(st.eflags & 0x200);
  const bool direction_clear = !(st.eflags & 0x400);
  const bool data_selectors =
      st.ds == 0x18 && st.es == 0x18 && st.fs == 0x18 && st.gs == 0x18 && st.ss == 0x18;
  const bool paging_off = !(st.cr0 & 0x80000000);
  const bool gdt_ok = gdt_is_images(st.gdt, gdt_base, st.gdt_limit);
  kv_check("ebx_zero", ebx_zero);
  kv_check("interrupts_off", interrupts_off);
  kv_check("direction_clear", direction_clear);
  kv_check("data_selectors", data_selectors);
  kv_check("paging_off", paging_off);
  kv_check("gdt_of_image", gdt_ok);
  // The firmware roads hand over the firmware's processor state with only
  // the block in ESI; the decompressor's hand-over promises the rest, its
  // own descriptor table included. GRUB's EFI `linux` enters the
  // decompressor with a block that carries EFI facts too, so those alone
  // do not tell the road.
  const bool firmware_road = block_ok && block_from_firmware_road(block) && !gdt_ok;
  const bool entry_ok = firmware_road || (ebx_zero && interrupts_off && direction_clear && data_selectors &&
                                          paging_off && gdt_ok);

  reloc_result rel = check_relocations();
  check_extra_relocations(rel);
  kv_dec("relocations.checked", rel.checked);
  kv_dec("relocations.bad", rel.bad);
  kv_check("relocations", rel.bad == 0);

  const bool lookalikes = lookalikes_unchanged();
  kv_check("unrelocated_words", lookalikes);

  const uint32_t text_bad = pattern_mismatches(text_pattern.w, text_pattern_words, text_pattern_seed);
  const uint32_t data_bad = pattern_mismatches(data_pattern.w, data_pattern_words, data_pattern_seed);
  kv_dec("pattern.bytes", (text_pattern_words + data_pattern_words) * 4);
  kv_dec("pattern.bad_words", text_bad + data_bad);
  kv_check("pattern_text", text_bad == 0);
  kv_check("pattern_data", data_bad == 0);

  const uint32_t fill_bad =
      words_differing(probe_text_fill, probe_text_fill_end, *opaque(&probe_text_fill_word)) +
      words_differing(probe_data_fill, probe_data_fill_end, *opaque(&probe_data_fill_word));
  kv_dec("shape.fill_bytes",
         4 * ((probe_text_fill_end - probe_text_fill) + (probe_data_fill_end - probe_data_fill)));
  kv_dec("shape.fill_bad_words", fill_bad);
  kv_check("shape_fill", fill_bad == 0);
  // Cleared by the entry: shows that the whole area is memory and cleared.
  const uint32_t bss_bad = words_differing(probe_bss_extra, probe_bss_extra_end, 0);
  kv_dec("shape.bss_extra_bytes", 4 * (probe_bss_extra_end - probe_bss_extra));
  kv_dec("shape.bss_extra_nonzero_words", bss_bad);
  kv_check("shape_bss_zero", bss_bad == 0);

  if (block_ok) report_block(block);
  report_pci_bridges();

  const bool ok = block_ok && rel.bad == 0 && lookalikes && text_bad == 0 && data_bad == 0 && fill_bad == 0 &&
                  bss_bad == 0;
  puts(firmware_road ? "probe.road=firmware\nprobe.entry_checked=block_at_esi\n"
                     : "probe.road=direct\nprobe.entry_checked=ebx_zero,interrupts_off,"
                       "direction_clear,data_selectors,paging_off,gdt_of_image\n");
  kv_dec("probe.entry_ok", entry_ok);
  kv_dec("probe.ok", ok);
  puts("report.end\n");

  // QEMU's isa-debug-exit leaves with status (value << 1) | 1.
  outb(debug_exit_port, ok ? 0 : 1);
}

#pragma GCC visibility pop
