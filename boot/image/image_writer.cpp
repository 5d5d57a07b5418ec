/*
 * Joins the setup and the protected-mode part into one file that firmware can start as a PE
 * executable and a boot loader through the boot header. assemble_image resolves the symbols,
 * checks the layout, works out the sizes, copies both parts and writes the headers over them last.
 * The memory requirement comes from a real trial inflation, which has to precede the headers that
 * record it. check_image then reads the finished bytes back and tests that the headers, sections
 * and payload agree with one another and with image_facts.
 */
#include "image_writer.h"

#include <algorithm>
#include <cstring>

#include "image_format.h"
#include "payload.h"

namespace image {
namespace {

// Divides instead of masking, so a need not be a power of two, but it must not be 0. With a =
// 0x200, 0x1201 gives 0x1400 and 0x1200 stays.
constexpr uint32_t round_up(uint64_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Leaves value untouched when the name is missing, so the caller may use it only after true.
bool need_symbol(const linked_part &p, const char *name, uint32_t &value, std::string &error) {
  auto it = p.symbols.find(name);
  if (it == p.symbols.end()) {
    error = std::string("symbol ") + name + " missing";
    return false;
  }
  value = it->second;
  return true;
}

pe_section make_section(const char *name, uint32_t vsize, uint32_t va, uint32_t raw,
                        uint32_t characteristics) {
  pe_section s{};
  // strncpy pads a short name with NULs up to the field's eight bytes.
  std::strncpy(s.name, name, sizeof s.name);
  s.virtual_size = vsize;
  s.virtual_address = va;
  s.size_of_raw_data = raw;
  s.pointer_to_raw_data = va;  // every RVA equals its file offset
  s.characteristics = characteristics;
  return s;
}

// f must already have its full size and hold both parts, since everything here is written in place
// at fixed offsets.
void write_pe_headers(bytes &f, const image_facts &x, uint32_t entry_offset) {
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, mz_marker_offset, mz_marker);
  put32(f, mz_pe_offset_field, pe_signature_offset);
  std::memcpy(f.data() + pe_signature_offset, "PE\0\0", 4);

  coff_header coff{};
  coff.machine = IMAGE_FILE_MACHINE_I386;
  coff.number_of_sections = 3;
  coff.number_of_symbols = 1;
  coff.size_of_optional_header = sizeof(pe32_optional_header);
  coff.characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED |
                         IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DEBUG_STRIPPED;
  std::memcpy(f.data() + pe_signature_offset + 4, &coff, sizeof coff);

  // The text runs from the start of the protected-mode part to its data, so the data's offset is
  // also the text's size.
  uint32_t text_size = x.pm_data_start;
  // Covers memory up to the end of the image, while the raw size passed for .data below stops at
  // the end of the file. With data at 0x6000, a file length of 0x6400 and an image size of
  // 0x20000, .data has 0x1A000 bytes in memory and 0x400 in the file.
  uint32_t data_vsize = x.pm_image_size - x.pm_data_start;
  pe32_optional_header opt{};
  opt.magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  opt.major_linker_version = 0x02;
  opt.minor_linker_version = 0x14;
  opt.size_of_code = text_size;
  opt.size_of_initialized_data = data_vsize;
  // entry_offset counts from the protected-mode part, so adding pm_start gives the RVA.
  opt.address_of_entry_point = x.pm_start + entry_offset;
  opt.base_of_code = x.pm_start;
  opt.section_alignment = pe_section_alignment;
  opt.file_alignment = pe_file_alignment;
  opt.major_image_version = 3;
  opt.size_of_image = x.pm_start + x.pm_image_size;
  opt.size_of_headers = pe_headers_size;
  opt.subsystem = IMAGE_SUBSYSTEM_EFI_APPLICATION;
  opt.dll_characteristics = IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
  // Must match the length of data_directories; the entries themselves stay zero.
  opt.number_of_rva_and_sizes = 6;
  std::memcpy(f.data() + pe_optional_header_offset, &opt, sizeof opt);

  pe_section sections[3] = {
      make_section(".setup", x.pm_start - pe_headers_size, pe_headers_size, x.pm_start - pe_headers_size,
                   IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_DISCARDABLE | IMAGE_SCN_MEM_READ),
      make_section(".text", text_size, x.pm_start, text_size,
                   IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ),
      make_section(".data", data_vsize, x.pm_start + x.pm_data_start, x.pm_file_length - x.pm_data_start,
                   IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE),
  };
  std::memcpy(f.data() + section_table_offset, sections, sizeof sections);
  // Stops at the boot header, which fill_boot_header writes separately.
  std::memset(f.data() + fill_start, 0xFF, boot_header_offset - fill_start);
}

// The in-place inflation writes from the output address up; the moved part
// must keep its payload ahead of that, and its code, data and stack behind
// everything the unpacking writes.
bool compute_init_area_size(const linked_part &pm, uint32_t payload_offset, uint32_t sizes_offset,
                            uint32_t init_length_offset, image_facts &x, std::string &error) {
  // get32 checks no bounds: the caller must have made sure that the six words of the record and
  // the word at init_length_offset lie inside pm.flat. The factors 4, 5 and 0 are indices from
  // kernel_body_size_index.
  uint32_t payload_length = get32(pm.flat, sizes_offset + 4 * 4);
  uint32_t inflated_length = get32(pm.flat, sizes_offset + 4 * 5);
  uint32_t footprint = get32(pm.flat, sizes_offset + 4 * 0);
  uint32_t init_length = get32(pm.flat, init_length_offset);
  if (!in_bounds(payload_offset, payload_length, pm.flat.size())) {
    error = "payload length runs beyond the protected-mode part";
    return false;
  }
  // Inflates the payload for real, because the lead it needs depends on how its data compresses
  // and cannot be told from the two lengths.
  inflate_result r = inflate_member(pm.flat.data() + payload_offset, payload_length);
  if (!r.ok || r.output.size() != inflated_length) {
    error = "payload does not inflate to the recorded length";
    return false;
  }
  // Highest byte the unpacking writes: the inflated data, or the placed
  // segments and relocated words up to the initialised length.
  uint64_t written_end = std::max<uint64_t>(inflated_length, init_length);
  // The second term puts the payload's end no lower than the last byte written, so whatever
  // follows the payload stays intact. With 0x900000 bytes written and a payload of 0x300000, the
  // lead is at least 0x600000. The comparison keeps the unsigned difference from wrapping when the
  // payload is the longer one.
  uint64_t lead =
      std::max<uint64_t>(r.max_lead, written_end > payload_length ? written_end - payload_length : 0);
  // The moved part lies at the end of the area, so its payload starts at area - image size +
  // payload offset. With a lead of 0x600000, an image of 0x320000 and the payload at 0x4000, the
  // area is 0x91C000, and the payload lands at 0x600000 as wanted.
  uint64_t needed = lead + (x.pm_image_size - payload_offset);
  // The running body also needs its zero-initialised data, which unpacking does not write.
  needed = std::max<uint64_t>(needed, footprint);
  // If the payload offset exceeds the lead, the sum above falls below the image size; check_image
  // requires the area to be strictly larger.
  needed = std::max<uint64_t>(needed, uint64_t{x.pm_image_size} + 1);
  needed = round_up(needed, 0x1000);
  if (needed > UINT32_MAX) {
    error = "kernel body too large";
    return false;
  }
  x.init_area_size = needed;
  return true;
}

void fill_boot_header(bytes &f, const image_facts &x, uint32_t version_offset, uint32_t payload_offset,
                      uint32_t payload_length, uint32_t handover, uint32_t kinfo) {
  // Fields not set below stay zero in the file.
  boot_header h{};
  h.setup_sector_count = x.setup_sectors;
  h.root_readonly = 1;
  // The file length is a multiple of 0x200, so the division leaves no remainder.
  h.pm_size_paras = x.pm_file_length / 16;
  h.video_mode = 0xFFFF;
  h.boot_sector_mark = 0xAA55;
  h.entry_jump[0] = 0xEB;
  // A short jump counts from the end of its own two bytes: 0x26C - 0x202 = 0x6A.
  h.entry_jump[1] = setup_entry_offset - (setup_file_offset + 2);
  std::memcpy(h.header_magic, "HdrS", 4);
  h.header_version = 0x020F;
  h.load_segment_legacy = 0x1000;
  h.version_text_offset = version_offset;
  h.load_flags = load_flag_loaded_high;
  h.legacy_move_size = 0x8000;
  h.pm_entry_address = 0x100000;
  h.heap_end_offset = 0x5680;
  h.initrd_address_max = 0x7FFFFFFF;
  h.pm_alignment = pm_alignment;
  h.relocatable = 1;
  // An exponent: 2 to the 13th is 8 KiB, the smallest alignment allowed, against the 16 MiB of
  // pm_alignment.
  h.pm_alignment_min_log2 = 13;
  h.extended_load_flags = xload_flag_handover_32;
  h.cmdline_max = 2047;
  h.payload_start_offset = payload_offset;
  h.payload_size = payload_length;
  h.preferred_load_address = kernel_phys_link_base;
  h.init_area_size = x.init_area_size;
  h.handover_entry_offset = handover;
  h.kernel_info_record_offset = kinfo;
  std::memcpy(f.data() + boot_header_offset, &h, sizeof h);
}

}  // namespace

bool assemble_image(const linked_part &setup, const linked_part &pm, bytes &f, image_facts &x,
                    std::string &error) {
  // x is filled step by step and may be partial after a failure, while f is not touched until all
  // checks have passed.
  x = image_facts{};
  uint32_t version, setup_entry, head, payload, sizes, init_length, image_end, data_start, pe_entry, handover,
      kinfo;
  if (!need_symbol(setup, "setup_version_text", version, error) ||
      !need_symbol(setup, "setup_entry", setup_entry, error) || !need_symbol(pm, "head_stub", head, error) ||
      !need_symbol(pm, "kernel_payload", payload, error) ||
      !need_symbol(pm, "kernel_body_sizes", sizes, error) ||
      !need_symbol(pm, "kernel_body_init_length", init_length, error) ||
      !need_symbol(pm, "image_data_start", data_start, error) ||
      !need_symbol(pm, "image_end", image_end, error) ||
      !need_symbol(pm, "pe_image_entry", pe_entry, error) ||
      !need_symbol(pm, "handover_entry", handover, error) ||
      !need_symbol(pm, "kernel_info_record", kinfo, error))
    return false;
  // The entry jump has a fixed target, so setup_entry must lie at 0x6C in the setup, and head_stub
  // must be the first byte of its part.
  if (setup_entry != setup_entry_offset - setup_file_offset || head != 0) {
    error = "setup entry or head stub not where the boot protocol enters";
    return false;
  }
  // The 24 bytes are the six words of kernel_body_sizes. Data and image end must fall on page
  // boundaries because they become section bounds in the PE header.
  if (!in_bounds(sizes, 24, pm.flat.size()) || !in_bounds(init_length, 4, pm.flat.size()) ||
      data_start % pe_section_alignment || data_start > pm.flat.size() || image_end % pe_section_alignment ||
      image_end < pm.flat.size()) {
    error = "protected-mode part's sections are not laid out as the image needs";
    return false;
  }

  // The setup begins at file offset 0x200: whole sectors, the boot sector not counted.
  x.setup_sectors = round_up(setup.flat.size(), sector_size) / sector_size;
  // A setup of 0x1E00 bytes fills 15 sectors and puts the protected-mode part at 0x2000. One of
  // 0x1C00 bytes would put it at 0x1E00, which is not page-aligned and is refused below.
  x.pm_start = (x.setup_sectors + 1) * sector_size;
  if (x.pm_start % pe_section_alignment || x.pm_start <= pe_headers_size || version >= setup.flat.size() ||
      x.setup_sectors > 0xFF) {
    error = "setup does not fill whole pages up to the protected-mode part";
    return false;
  }
  x.pm_data_start = data_start;
  // The extra byte gives .data at least one file block: if the contents end exactly at a
  // data_start of 0x6000, the length is 0x6200.
  x.pm_file_length = round_up(std::max<size_t>(pm.flat.size(), data_start + 1), pe_file_alignment);
  x.pm_image_size = image_end;
  x.body_sizes_offset = sizes;
  if (!compute_init_area_size(pm, payload, sizes, init_length, x, error)) return false;

  // Zeros fill the boot sector and the gaps behind both parts.
  f.assign(x.pm_start + x.pm_file_length, 0);
  std::memcpy(f.data() + setup_file_offset, setup.flat.data(), setup.flat.size());
  std::memcpy(f.data() + x.pm_start, pm.flat.data(), pm.flat.size());
  // The headers must follow the copies: the boot header reaches to 0x26C and so overwrites the
  // first 0x6C bytes of the setup.
  write_pe_headers(f, x, pe_entry);
  fill_boot_header(f, x, version, payload, get32(pm.flat, sizes + 4 * body_payload_length), handover, kinfo);
  return true;
}

// Expects the x that assemble_image filled for this same f. The first fault found is the one
// reported.
bool check_image(const bytes &f, const image_facts &x, std::string &error) {
  auto fail = [&](const char *what) {
    error = std::string("assembled image: ") + what;
    return false;
  };
  // assemble_image puts pm_start above 0x1000, so this length also covers all headers read below.
  if (f.size() < x.pm_start + 16) return fail("shorter than its headers");
  auto h = record_at<boot_header>(f, boot_header_offset);
  auto opt = record_at<pe32_optional_header>(f, pe_optional_header_offset);
  pe_section sec[3];
  std::memcpy(sec, f.data() + section_table_offset, sizeof sec);
  uint32_t pm = (h.setup_sector_count + 1) * sector_size;
  if (f[0] != 'M' || f[1] != 'Z' || get32(f, mz_pe_offset_field) != pe_signature_offset ||
      std::memcmp(f.data() + pe_signature_offset, "PE\0\0", 4))
    return fail("MZ or PE signature");
  if (pm != x.pm_start || f.size() != pm + uint64_t{h.pm_size_paras} * 16)
    return fail("file length does not match pm_size_paras");
  if (sec[1].size_of_raw_data + sec[2].size_of_raw_data != h.pm_size_paras * 16)
    return fail(".text and .data raw sizes do not add up to the protected-mode part");
  for (const pe_section &s : sec)
    if (s.pointer_to_raw_data != s.virtual_address ||
        !in_bounds(s.pointer_to_raw_data, s.size_of_raw_data, f.size()) ||
        s.virtual_address + s.virtual_size > opt.size_of_image)
      return fail("section outside the file or the image");
  // Each section must start where the one before it ends, and the last must end at size_of_image,
  // so there are neither gaps nor overlaps.
  if (sec[0].virtual_address + sec[0].virtual_size != sec[1].virtual_address ||
      sec[1].virtual_address + sec[1].virtual_size != sec[2].virtual_address ||
      sec[2].virtual_address + sec[2].virtual_size != opt.size_of_image)
    return fail("sections do not cover the image in order");
  // Takes a 64-bit offset so that the sum of pm and the handover offset cannot wrap back into the
  // text.
  auto in_text = [&](uint64_t off) {
    return off >= sec[1].virtual_address && off < sec[1].virtual_address + sec[1].virtual_size;
  };
  if (!in_text(opt.address_of_entry_point) || !in_text(uint64_t{pm} + h.handover_entry_offset))
    return fail("an entry point lies outside .text");
  if (!in_bounds(uint64_t{pm} + h.kernel_info_record_offset, 16, f.size()) ||
      std::memcmp(f.data() + pm + h.kernel_info_record_offset, "KiHd", 4))
    return fail("kernel_info_record_offset does not point at KiHd");
  if (f[0x1EF] != 0xFF || h.boot_sector_mark != 0xAA55 || std::memcmp(h.header_magic, "HdrS", 4))
    return fail("boot sector fill or marks");
  uint32_t version_at = setup_file_offset + h.version_text_offset;
  // The search for the NUL stops at the end of the setup, so a terminator further on does not
  // count.
  if (version_at >= pm || !std::memchr(f.data() + version_at, 0, pm - version_at))
    return fail("version text not NUL-terminated inside the setup");
  uint32_t sizes = pm + x.body_sizes_offset;
  if (get32(f, sizes + 4 * body_payload_length) != h.payload_size)
    return fail("payload_size differs from kernel_body_sizes");
  uint64_t payload_at = uint64_t{pm} + h.payload_start_offset;
  if (!in_bounds(payload_at, h.payload_size, f.size())) return fail("payload outside the file");
  // Works on the bytes in the file, so damage from copying or from the headers written over them
  // would show here.
  inflate_result r = inflate_member(f.data() + payload_at, h.payload_size);
  if (!r.ok || r.output.size() != get32(f, sizes + 4 * body_inflated_length))
    return fail("payload does not inflate to kernel_body_sizes[5] bytes");
  // In place: the moved payload starts init_area_size - image size above the
  // output address and must stay ahead of the inflated output.
  uint64_t payload_lead = uint64_t{h.init_area_size} - x.pm_image_size + h.payload_start_offset;
  // The first test also covers an area smaller than the image, for which the unsigned difference
  // above could wrap. The last asks that the payload's end not lie below the end of the inflated
  // output: with a lead of 0x600000 and a payload of 0x300000, up to 0x900000 bytes may come out.
  if (h.init_area_size <= x.pm_image_size || h.init_area_size < get32(f, sizes + 4 * body_footprint) ||
      payload_lead < r.max_lead || payload_lead + h.payload_size < r.output.size())
    return fail("init_area_size too small for in-place inflation");
  return true;
}

}  // namespace image
