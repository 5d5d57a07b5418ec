// Byte layout of the bootimage file: boot sector (MZ, PE/COFF, section
// table), boot header, and the constants that tools and tests share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image_constants.h"

namespace image {

constexpr uint32_t sector_size = 512;
constexpr uint32_t setup_file_offset = 0x200;   // setup starts with the header's second half
// Equals boot_header_end: the code follows the header directly, at offset 0x6C within the setup.
constexpr uint32_t setup_entry_offset = 0x26C;  // file offset of the setup's code
// The header straddles two sectors: its first 15 bytes end the boot sector, the other 0x6C open
// the setup.
constexpr uint32_t boot_header_offset = 0x1F1;
constexpr uint32_t boot_header_end = 0x26C;
constexpr uint32_t pe_signature_offset = 0x40;
// The signature at 0x40, 4 bytes of it, 20 of COFF header and 0x90 of optional header add up to
// 0xE8.
constexpr uint32_t section_table_offset = 0xE8;
// Three section entries of 40 bytes from 0xE8 end exactly here, so a fourth would need the fill to
// start later.
constexpr uint32_t fill_start = 0x160;        // 0xFF fill up to the boot header
// Reaches beyond the boot sector into the setup; the .setup section describes only what follows
// this offset.
constexpr uint32_t pe_headers_size = 0x1000;  // SizeOfHeaders
constexpr uint32_t pe_section_alignment = 0x1000;
constexpr uint32_t pe_file_alignment = 0x200;
constexpr uint32_t mz_marker = 0x818223CD;
constexpr uint32_t mz_marker_offset = 0x38;
constexpr uint32_t mz_pe_offset_field = 0x3C;  // e_lfanew
constexpr uint32_t pe_optional_header_offset = pe_signature_offset + 4 + 20;

// PE/COFF field values, named as the firmware world names them.
constexpr uint16_t IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr uint16_t IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr uint16_t IMAGE_FILE_LINE_NUMS_STRIPPED = 0x0004;
constexpr uint16_t IMAGE_FILE_32BIT_MACHINE = 0x0100;
constexpr uint16_t IMAGE_FILE_DEBUG_STRIPPED = 0x0200;
constexpr uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x010B;
constexpr uint16_t IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint16_t IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100;
constexpr uint32_t IMAGE_SCN_CNT_CODE = 0x00000020;
constexpr uint32_t IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
constexpr uint32_t IMAGE_SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t IMAGE_SCN_MEM_READ = 0x40000000;
constexpr uint32_t IMAGE_SCN_MEM_WRITE = 0x80000000;

// Typed copies of the macros, so that C++ code and assembly take the addresses from one
// definition.
constexpr uint32_t kernel_phys_link_base = KERNEL_PHYS_LINK_BASE;
constexpr uint32_t kernel_virt_link_base = KERNEL_VIRT_LINK_BASE;
constexpr uint32_t phys_to_virt = KERNEL_PHYS_TO_VIRT;
constexpr uint32_t pm_alignment = 0x1000000;

constexpr uint8_t load_flag_loaded_high = LOAD_FLAG_LOADED_HIGH;
constexpr uint8_t load_flag_randomised = LOAD_FLAG_RANDOMISED;
constexpr uint16_t xload_flag_handover_32 = XLOAD_FLAG_HANDOVER_32;
constexpr uint16_t xload_flag_mem_encrypt = XLOAD_FLAG_MEM_ENCRYPT;

// Indices into the protected-mode part's kernel_body_sizes record.
enum kernel_body_size_index {
  // An index times 4 is the byte offset in the record. compute_init_area_size uses the numbers 0,
  // 4 and 5 directly and assemble_image a length of 24, so a change of order or count has to reach
  // them too.
  body_footprint = 0,  // text start to end of the last allocated section
  body_init_code_length = 1,
  body_init_code_offset = 2,
  body_text_length = 3,      // rounded up to 4 KiB
  body_payload_length = 4,   // length of kernel_payload
  body_inflated_length = 5,  // ELF file, zero word and relocation list
  body_size_count = 6,
};

#pragma pack(push, 1)

struct coff_header {
  uint16_t machine;
  uint16_t number_of_sections;
  uint32_t time_date_stamp;
  uint32_t pointer_to_symbol_table;
  uint32_t number_of_symbols;
  uint16_t size_of_optional_header;
  uint16_t characteristics;
};

// The fields up to number_of_rva_and_sizes take 96 bytes and the six directories 48, together
// 0x90. The section table starts right behind, so the number of directories cannot change alone.
struct pe32_optional_header {
  uint16_t magic;
  uint8_t major_linker_version, minor_linker_version;
  uint32_t size_of_code, size_of_initialized_data, size_of_uninitialized_data;
  uint32_t address_of_entry_point, base_of_code, base_of_data, image_base;
  uint32_t section_alignment, file_alignment;
  uint16_t major_os_version, minor_os_version;
  uint16_t major_image_version, minor_image_version;
  uint16_t major_subsystem_version, minor_subsystem_version;
  uint32_t win32_version_value, size_of_image, size_of_headers, checksum;
  uint16_t subsystem, dll_characteristics;
  uint32_t stack_reserve, stack_commit, heap_reserve, heap_commit;
  uint32_t loader_flags, number_of_rva_and_sizes;
  uint32_t data_directories[6][2];
};

// A name of eight characters fills the field and has no terminating NUL.
struct pe_section {
  char name[8];
  uint32_t virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data;
  uint32_t pointer_to_relocations, pointer_to_line_numbers;
  uint16_t number_of_relocations, number_of_line_numbers;
  uint32_t characteristics;
};

// The boot header as it lies at file (and block) offset 0x1F1.
struct boot_header {
  // Counts the sectors after the boot sector, so the protected-mode part starts at (count + 1) *
  // 512. One byte limits it to 255.
  uint8_t setup_sector_count;
  uint16_t root_readonly;
  // In units of 16 bytes. Packing puts it at structure offset 3, file offset 0x1F4; natural
  // alignment would move it and all later fields.
  uint32_t pm_size_paras;
  uint16_t ram_size_obsolete;
  uint16_t video_mode;
  uint16_t root_device;
  uint16_t boot_sector_mark;
  // A short jump at file offset 0x200, the setup's first bytes, which leads over the rest of the
  // header.
  uint8_t entry_jump[2];
  char header_magic[4];
  uint16_t header_version;
  uint32_t realmode_switch_hook;
  uint16_t load_segment_legacy;
  // Counted from the start of the setup at 0x200, not from the start of the file.
  uint16_t version_text_offset;
  uint8_t loader_type;
  uint8_t load_flags;
  uint16_t legacy_move_size;
  uint32_t pm_entry_address;
  uint32_t initrd_address;
  uint32_t initrd_size;
  uint32_t obsolete_bootsect_word;
  uint16_t heap_end_offset;
  uint8_t loader_version_ext;
  uint8_t loader_type_ext;
  uint32_t cmdline_address;
  uint32_t initrd_address_max;
  uint32_t pm_alignment;
  uint8_t relocatable;
  uint8_t pm_alignment_min_log2;
  uint16_t extended_load_flags;
  uint32_t cmdline_max;
  uint32_t platform_subarch;
  uint64_t platform_subarch_data;
  // Counted from the start of the protected-mode part, like handover_entry_offset and
  // kernel_info_record_offset below.
  uint32_t payload_start_offset;
  uint32_t payload_size;
  uint64_t setup_data_list;
  uint64_t preferred_load_address;
  // Memory needed from the output address on for unpacking in place; compute_init_area_size
  // derives it.
  uint32_t init_area_size;
  uint32_t handover_entry_offset;
  uint32_t kernel_info_record_offset;
};

struct kernel_info_record {
  char magic[4];
  uint32_t header_length;
  uint32_t total_length;
  uint32_t flags;
};

#pragma pack(pop)

// The records are copied to and from the file as raw bytes, so their sizes are part of the format.
// These assertions tie each size to the hand-written offsets around it.
static_assert(sizeof(coff_header) == 20);
static_assert(sizeof(pe32_optional_header) == 0x90);
static_assert(sizeof(pe_section) == 40);
static_assert(pe_signature_offset + 4 + sizeof(coff_header) == 0x58);
static_assert(0x58 + sizeof(pe32_optional_header) == section_table_offset);
static_assert(section_table_offset + 3 * sizeof(pe_section) == fill_start);
static_assert(sizeof(boot_header) == boot_header_end - boot_header_offset);
// Compares file offsets: pm_size_paras at structure offset 3 plus 0x1F1 must give 0x1F4.
#define IMAGE_AT(field, off) static_assert(offsetof(boot_header, field) + boot_header_offset == (off))
IMAGE_AT(pm_size_paras, 0x1F4);
IMAGE_AT(boot_sector_mark, 0x1FE);
IMAGE_AT(entry_jump, 0x200);
IMAGE_AT(version_text_offset, 0x20E);
IMAGE_AT(load_flags, 0x211);
IMAGE_AT(pm_entry_address, 0x214);
IMAGE_AT(heap_end_offset, 0x224);
IMAGE_AT(cmdline_address, 0x228);
IMAGE_AT(pm_alignment, 0x230);
IMAGE_AT(extended_load_flags, 0x236);
IMAGE_AT(platform_subarch_data, 0x240);
IMAGE_AT(payload_start_offset, 0x248);
IMAGE_AT(setup_data_list, 0x250);
IMAGE_AT(init_area_size, 0x260);
IMAGE_AT(kernel_info_record_offset, 0x268);
#undef IMAGE_AT
static_assert(sizeof(kernel_info_record) == 16);

}  // namespace image
