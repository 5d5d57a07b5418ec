// The boot-parameter block: the 4096-byte record that carries every fact
// about the machine and the boot to the kernel body. A boot-protocol format,
// so every field sits at a fixed offset, little-endian, packed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "boot_params_offsets.h"
#include "image_format.h"

using image::boot_header;

// Packing matters here: fb_caps at 0x36 and fb_base_high at 0x3A are 32-bit fields off their
// natural alignment, and padding would push them out of place.
struct __attribute__((packed)) screen_info {
  uint8_t cursor_col;
  uint8_t cursor_row;
  uint16_t ext_mem_kib;  // BIOS INT 15h AH=88h; shares the first words
  uint16_t display_page;
  uint8_t display_mode;  // low 7 bits; 7 = monochrome text
  uint8_t text_cols;
  uint8_t display_flags;  // bit 0: no visible cursor
  uint8_t reserved_09;
  uint16_t ega_info;
  uint8_t reserved_0c[2];
  uint8_t text_rows;
  uint8_t display_type;
  uint16_t char_height;
  uint16_t fb_width;
  uint16_t fb_height;
  uint16_t fb_depth;
  uint32_t fb_base;
  // Read display_type before using this value: a 16 MiB buffer is stored as 256 for
  // display_vbe_lfb but as 16777216 for display_firmware_fb.
  uint32_t fb_size;  // 64 KiB units for a VBE buffer, bytes for a firmware one
  uint8_t reserved_20[4];
  uint16_t fb_line_length;
  // Each colour is a width in bits and the position of its lowest bit within a pixel. A 5-6-5
  // pixel has red 5 at 11, green 6 at 5 and blue 5 at 0.
  uint8_t red_bits, red_shift;
  uint8_t green_bits, green_shift;
  uint8_t blue_bits, blue_shift;
  uint8_t spare_bits, spare_shift;
  uint16_t vbe_pm_segment;
  uint16_t vbe_pm_offset;
  uint16_t fb_pages;
  uint16_t vbe_mode_attributes;
  uint32_t fb_caps;  // bit 0: firmware frame buffer; bit 1: fb_base_high set
  // Upper 32 bits of the frame buffer's address, with fb_base as the lower half; they count only
  // when bit 1 of fb_caps is set.
  uint32_t fb_base_high;
  uint8_t reserved_3e[2];
};

enum screen_display_type : uint8_t {
  display_unknown = 0,
  display_vga_text = 1,
  display_vbe_lfb = 0x23,
  display_firmware_fb = 0x70,
};

struct __attribute__((packed)) apm_info_block {
  uint16_t apm_version;
  uint16_t apm_code32_seg;
  uint32_t apm_entry_offset;
  uint16_t apm_code16_seg;
  uint16_t apm_data_seg;
  uint16_t apm_flags;
  uint16_t apm_code32_len;
  uint16_t apm_code16_len;
  uint16_t apm_data_len;
};

// Registers returned by INT 15h AX=E980h.
struct __attribute__((packed)) ist_bios_info {
  uint32_t ist_eax, ist_ebx, ist_ecx, ist_edx;
};

// Two addresses are split into halves that do not sit side by side: the system table's is
// systab_addr_high << 32 | systab_addr, and the memory map's is built the same way. The map is
// walked in steps of map_desc_size, since firmware may use descriptors longer than the structure a
// program knows.
struct __attribute__((packed)) efi_info_block {
  uint32_t env_signature;  // "EL32" or "EL64"
  uint32_t systab_addr;
  uint32_t map_desc_size;
  uint32_t map_desc_version;
  uint32_t map_addr;
  uint32_t map_bytes;
  uint32_t systab_addr_high;
  uint32_t map_addr_high;
};

// The four signature characters read as a little-endian word.
constexpr uint32_t efi_signature_32 = 'E' | 'L' << 8 | '3' << 16 | '2' << 24;
// The shifts bind tighter than the ors, giving 0x34364C45, whose bytes in memory are 45 4C 36 34.
constexpr uint32_t efi_signature_64 = 'E' | 'L' << 8 | '6' << 16 | '4' << 24;

// Unpacked, the 64-bit fields could round an entry up to 24 bytes, and every table entry after the
// first would be misread.
struct __attribute__((packed)) e820_entry {
  uint64_t range_start;
  uint64_t range_size;
  uint32_t range_type;
};

// Codes as the firmware's memory map reports them. range_type is a plain 32-bit word, so it can
// also hold a value that has no name here, such as 6.
enum e820_range_type : uint32_t {
  e820_usable = 1,
  e820_reserved = 2,
  e820_acpi_reclaimable = 3,
  e820_acpi_nvs = 4,
  e820_unusable = 5,
  e820_persistent = 7,
};

// 128 entries of 20 bytes take 0xA00 bytes, which carries the table from 0x2D0 exactly to
// reserved_cd0. A different count moves every later field.
constexpr unsigned e820_table_entries = 128;
constexpr unsigned edd_record_slots = 6;

struct __attribute__((packed)) edd_record {
  uint8_t drive_number;
  uint8_t edd_version;
  uint16_t interface_bits;
  uint16_t legacy_max_cyl;
  uint8_t legacy_max_head;
  uint8_t legacy_spt;
  uint8_t drive_params[74];  // INT 13h AH=48h result
};

// One record of the chain headed by the header's setup_data_list.
struct __attribute__((packed)) setup_data {
  // A 64-bit physical address, even though the code that follows it may run with 32-bit pointers.
  // payload_len leaves out this 16-byte header, so a record with a 24-byte payload takes 40 bytes.
  uint64_t next_record;  // 0 ends the chain
  uint32_t record_type;
  uint32_t payload_len;
  uint8_t payload[];
};

// The fixed 32-bit unsigned base type is what lets the top-bit value of setup_data_indirect_type
// fit.
enum setup_data_type : uint32_t {
  setup_data_e820_ext = 1,
  setup_data_pci_rom = 3,
  setup_data_device_properties = 5,
  setup_data_indirect_type = 0x80000000,
};

// Payload of a record of type setup_data_indirect_type.
struct __attribute__((packed)) setup_data_indirect {
  // The type of the data that lies at indirect_addr, indirect_len bytes long, instead of following
  // the record's header directly.
  uint32_t indirect_type;
  uint32_t reserved;
  uint64_t indirect_len;
  uint64_t indirect_addr;
};

// The members run without gaps from 0 to 4096, with each hole spelled out as a reserved array. To
// give a hole a meaning, shrink its array by the same number of bytes, or everything behind it
// shifts.
struct __attribute__((packed)) boot_params {
  struct screen_info screen_info;        // 0x000
  struct apm_info_block apm_info_block;  // 0x040
  uint8_t reserved_054[4];
  uint64_t tboot_address;              // 0x058, the loader's
  struct ist_bios_info ist_bios_info;  // 0x060
  uint64_t acpi_rsdp_address;          // 0x070
  uint8_t reserved_078[8];
  uint8_t loader_fields_080[4][16];  // the loader's, opaque here
  // These three words extend 32-bit fields of hdr to 64 bits. With 1 here and 0x10000000 in
  // hdr.initrd_address, the initrd lies at 0x110000000.
  uint32_t initrd_address_high;      // 0x0C0
  uint32_t initrd_size_high;
  uint32_t cmdline_address_high;
  uint8_t reserved_0cc[112];
  uint32_t loader_field_13c;             // the loader's, opaque here
  uint8_t edid_block[128];               // 0x140
  struct efi_info_block efi_info_block;  // 0x1C0
  // Extended memory in KiB, in 32 bits; the 16-bit ext_mem_kib cannot express 64 MiB or more.
  uint32_t alt_mem_kib;                  // 0x1E0
  // There is room for a single word: the stack grows downwards, so a second push would overwrite
  // alt_mem_kib.
  uint32_t scratch_word;                 // head stub's one-word stack
  // Number of entries in use at the front of e820_table. The byte can express 255, but only
  // indexes below e820_table_entries lie inside the table.
  uint8_t e820_count;                    // 0x1E8
  uint8_t edd_count;
  uint8_t mbr_signature_count;
  uint8_t kbd_shift_flags;
  uint8_t secure_boot_state;  // 0x1EC
  uint8_t reserved_1ed[2];
  // A loader that copies the setup sector whole, rather than zeroing the block and copying just
  // the header, leaves this byte set. Fields outside hdr may then hold leftover image bytes.
  uint8_t block_sentinel;  // 0x1EF: non-zero = not cleared
  uint8_t reserved_1f0;
  // Sits at the same offset as in the image file, so a loader can copy it straight across. The odd
  // start, 0x1F1, again depends on packing.
  boot_header hdr;  // 0x1F1
  uint8_t reserved_26c[36];
  uint32_t mbr_signatures[16];                // 0x290
  e820_entry e820_table[e820_table_entries];  // 0x2D0
  uint8_t reserved_cd0[48];
  edd_record edd_records[edd_record_slots];  // 0xD00
  uint8_t reserved_eec[276];
};

// Sizes catch a lost packed attribute or a widened field at build time. The flexible payload array
// adds nothing to setup_data's 16 bytes.
static_assert(sizeof(screen_info) == 64);
static_assert(sizeof(apm_info_block) == 20);
static_assert(sizeof(efi_info_block) == 32);
static_assert(sizeof(e820_entry) == 20);
static_assert(sizeof(edd_record) == 82);
static_assert(sizeof(setup_data) == 16);
static_assert(sizeof(setup_data_indirect) == 24);
static_assert(sizeof(boot_params) == 4096);

// Offsets catch what sizes miss: swapping cursor_col and cursor_row would leave screen_info at 64
// bytes. The field argument may name a nested member, such as hdr.load_flags.
#define BOOT_PARAMS_AT(field, off) static_assert(offsetof(boot_params, field) == (off))
#define SCREEN_INFO_AT(field, off) static_assert(offsetof(screen_info, field) == (off))
SCREEN_INFO_AT(cursor_col, 0x00);
SCREEN_INFO_AT(cursor_row, 0x01);
SCREEN_INFO_AT(ext_mem_kib, 0x02);
SCREEN_INFO_AT(display_page, 0x04);
SCREEN_INFO_AT(display_mode, 0x06);
SCREEN_INFO_AT(text_cols, 0x07);
SCREEN_INFO_AT(display_flags, 0x08);
SCREEN_INFO_AT(ega_info, 0x0A);
SCREEN_INFO_AT(text_rows, 0x0E);
SCREEN_INFO_AT(display_type, 0x0F);
SCREEN_INFO_AT(char_height, 0x10);
SCREEN_INFO_AT(fb_width, 0x12);
SCREEN_INFO_AT(fb_height, 0x14);
SCREEN_INFO_AT(fb_depth, 0x16);
SCREEN_INFO_AT(fb_base, 0x18);
SCREEN_INFO_AT(fb_size, 0x1C);
SCREEN_INFO_AT(fb_line_length, 0x24);
SCREEN_INFO_AT(red_bits, 0x26);
SCREEN_INFO_AT(spare_shift, 0x2D);
SCREEN_INFO_AT(vbe_pm_segment, 0x2E);
SCREEN_INFO_AT(vbe_pm_offset, 0x30);
SCREEN_INFO_AT(fb_pages, 0x32);
SCREEN_INFO_AT(vbe_mode_attributes, 0x34);
SCREEN_INFO_AT(fb_caps, 0x36);
SCREEN_INFO_AT(fb_base_high, 0x3A);
static_assert(offsetof(apm_info_block, apm_entry_offset) == 4);
static_assert(offsetof(apm_info_block, apm_data_len) == 18);
static_assert(offsetof(e820_entry, range_size) == 8);
static_assert(offsetof(e820_entry, range_type) == 16);
static_assert(offsetof(edd_record, legacy_spt) == 7);
static_assert(offsetof(edd_record, drive_params) == 8);
static_assert(offsetof(setup_data, record_type) == 8);
static_assert(offsetof(setup_data, payload_len) == 12);
static_assert(offsetof(setup_data, payload) == 16);
static_assert(offsetof(setup_data_indirect, indirect_len) == 8);
static_assert(offsetof(setup_data_indirect, indirect_addr) == 16);
BOOT_PARAMS_AT(apm_info_block, 0x040);
BOOT_PARAMS_AT(tboot_address, 0x058);
BOOT_PARAMS_AT(ist_bios_info, 0x060);
BOOT_PARAMS_AT(acpi_rsdp_address, 0x070);
BOOT_PARAMS_AT(loader_fields_080, 0x080);
BOOT_PARAMS_AT(initrd_address_high, 0x0C0);
BOOT_PARAMS_AT(initrd_size_high, 0x0C4);
BOOT_PARAMS_AT(cmdline_address_high, 0x0C8);
BOOT_PARAMS_AT(loader_field_13c, 0x13C);
BOOT_PARAMS_AT(edid_block, 0x140);
BOOT_PARAMS_AT(efi_info_block, 0x1C0);
BOOT_PARAMS_AT(efi_info_block.systab_addr, 0x1C4);
BOOT_PARAMS_AT(efi_info_block.map_desc_size, 0x1C8);
BOOT_PARAMS_AT(efi_info_block.map_desc_version, 0x1CC);
BOOT_PARAMS_AT(efi_info_block.map_addr, 0x1D0);
BOOT_PARAMS_AT(efi_info_block.map_bytes, 0x1D4);
BOOT_PARAMS_AT(efi_info_block.systab_addr_high, 0x1D8);
BOOT_PARAMS_AT(efi_info_block.map_addr_high, 0x1DC);
BOOT_PARAMS_AT(alt_mem_kib, 0x1E0);
// Checked against the assembly's own constant rather than a literal, so that the record and the
// assembly code cannot drift apart; BP_PM_ALIGNMENT and BP_INIT_AREA_SIZE are used likewise below.
BOOT_PARAMS_AT(scratch_word, BP_SCRATCH_WORD);
BOOT_PARAMS_AT(e820_count, 0x1E8);
BOOT_PARAMS_AT(edd_count, 0x1E9);
BOOT_PARAMS_AT(mbr_signature_count, 0x1EA);
BOOT_PARAMS_AT(kbd_shift_flags, 0x1EB);
BOOT_PARAMS_AT(secure_boot_state, 0x1EC);
BOOT_PARAMS_AT(block_sentinel, 0x1EF);
BOOT_PARAMS_AT(hdr, image::boot_header_offset);
BOOT_PARAMS_AT(hdr.load_flags, 0x211);
BOOT_PARAMS_AT(hdr.initrd_address, 0x218);
BOOT_PARAMS_AT(hdr.initrd_size, 0x21C);
BOOT_PARAMS_AT(hdr.cmdline_address, 0x228);
BOOT_PARAMS_AT(hdr.pm_alignment, BP_PM_ALIGNMENT);
BOOT_PARAMS_AT(hdr.extended_load_flags, 0x236);
BOOT_PARAMS_AT(hdr.cmdline_max, 0x238);
BOOT_PARAMS_AT(hdr.setup_data_list, 0x250);
BOOT_PARAMS_AT(hdr.init_area_size, BP_INIT_AREA_SIZE);
// Pins the header's length: the first byte behind hdr must be where the image format says the
// header ends.
BOOT_PARAMS_AT(reserved_26c, image::boot_header_end);
BOOT_PARAMS_AT(mbr_signatures, 0x290);
BOOT_PARAMS_AT(e820_table, 0x2D0);
BOOT_PARAMS_AT(reserved_cd0, 0xCD0);
BOOT_PARAMS_AT(edd_records, 0xD00);
BOOT_PARAMS_AT(reserved_eec, 0xEEC);
#undef SCREEN_INFO_AT
#undef BOOT_PARAMS_AT

// The block in use; the console, the command-line wrappers and the probes
// reach it only through this pointer.
extern boot_params *boot_parameter_ptr;
