// Invariants of the built bootimage: layout, headers, entries and the
// payload it carries, read from the file itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "elf_symbols.h"
#include "file_bytes.h"
#include "image_format.h"
#include "release.h"

using namespace image;

namespace {

// Loads the built files once for the whole suite; the accessors below then overlay header
// structures on the bytes of file_ without copying. Header offsets and part symbols count from the
// start of the protected-mode part, so a test adds pm_start() before it indexes file_ with one.
class Bootimage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(read_file(BOOTIMAGE, file_));
    ASSERT_TRUE(read_file(BODY, body_));
    bytes pm_elf;
    std::string why;
    ASSERT_TRUE(read_file(PM_PART, pm_elf));
    ASSERT_TRUE(read_linked_part(pm_elf, pm_, why)) << why;
  }
  static const boot_header &hdr() {
    return *reinterpret_cast<const boot_header *>(&file_[boot_header_offset]);
  }
  static const pe32_optional_header &opt() {
    // 0x58 is the PE signature's offset 0x40, plus its 4 bytes, plus the 20 bytes of the COFF
    // header.
    return *reinterpret_cast<const pe32_optional_header *>(&file_[0x58]);
  }
  static const pe_section &section(int i) {
    // Index 0 is .setup, 1 is .text and 2 is .data, the order that SectionTableDescribesTheFile
    // checks.
    return reinterpret_cast<const pe_section *>(&file_[section_table_offset])[i];
  }
  // The header's count leaves out the boot sector, hence the + 1: (39 + 1) * 512 = 0x5000.
  static uint32_t pm_start() { return (hdr().setup_sector_count + 1) * sector_size; }
  static uint32_t pm_symbol(const char *name) { return pm_.symbols.at(name); }
  static uint32_t body_size(kernel_body_size_index i) {
    // The sizes are consecutive 32-bit words, so the enumerator times 4 is the byte offset within
    // the table.
    return get32(file_, pm_start() + pm_symbol("kernel_body_sizes") + 4 * i);
  }

  static bytes file_, body_;
  static linked_part pm_;
};
bytes Bootimage::file_, Bootimage::body_;
linked_part Bootimage::pm_;

TEST_F(Bootimage, FileLengthMatchesTheHeaderAndTheSections) {
  EXPECT_EQ(hdr().setup_sector_count, 39);
  EXPECT_EQ(pm_start(), 0x5000u);
  // A paragraph is 16 bytes. Widening first keeps the product from wrapping at 32 bits and
  // matching a wrong length.
  EXPECT_EQ(file_.size(), pm_start() + uint64_t{hdr().pm_size_paras} * 16);
  // .setup lies before pm_start(), so only the other two sections make up the part's file bytes.
  EXPECT_EQ(section(1).size_of_raw_data + section(2).size_of_raw_data, hdr().pm_size_paras * 16);
  // The head stub copies up to the zero-initialised area: the file's part.
  EXPECT_EQ(pm_symbol("image_bss"), hdr().pm_size_paras * 16);
}

TEST_F(Bootimage, SectionTableDescribesTheFile) {
  const char *names[] = {".setup", ".text", ".data"};
  const uint32_t flags[] = {0x42000040, 0x60000020, 0xC0000040};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(names[i]);
    // A PE name field has 8 bytes and no terminator when it is full, so the comparison is bounded.
    EXPECT_EQ(0, strncmp(section(i).name, names[i], 8));
    EXPECT_EQ(section(i).characteristics, flags[i]);
    // With file offset and virtual address equal, one number serves both for reading file_ and for
    // the loaded image; the later checks mix the two freely.
    EXPECT_EQ(section(i).pointer_to_raw_data, section(i).virtual_address);
    EXPECT_EQ(section(i).virtual_address % pe_section_alignment, 0u);
    EXPECT_LE(uint64_t{section(i).pointer_to_raw_data} + section(i).size_of_raw_data, file_.size());
  }
  EXPECT_EQ(section(0).virtual_address, 0x1000u);
  EXPECT_EQ(section(0).virtual_address + section(0).virtual_size, pm_start());
  EXPECT_EQ(section(1).virtual_address, pm_start());
  // .text lies in the file entirely. Only .data may be larger in memory than in the file, as its
  // raw data ends at the file's end and its virtual size reaches image_end.
  EXPECT_EQ(section(1).virtual_size, section(1).size_of_raw_data);
  EXPECT_EQ(section(2).virtual_address, section(1).virtual_address + section(1).virtual_size);
  EXPECT_EQ(section(2).pointer_to_raw_data + section(2).size_of_raw_data, file_.size());
  EXPECT_EQ(section(2).virtual_address + section(2).virtual_size, opt().size_of_image);
  EXPECT_EQ(opt().size_of_image, pm_start() + pm_symbol("image_end"));
  EXPECT_EQ(opt().size_of_code, section(1).virtual_size);
  EXPECT_EQ(opt().size_of_initialized_data, section(2).virtual_size);
  EXPECT_EQ(opt().base_of_code, pm_start());
  // The head_gdt starts the initialised data.
  EXPECT_EQ(pm_start() + pm_symbol("head_gdt"), section(2).virtual_address);
}

TEST_F(Bootimage, EntryPointsAndRecordsLieWhereTheyShould) {
  auto in_text = [&](uint32_t off) {
    // The range is half open: the address just past .text already belongs to .data.
    return off >= section(1).virtual_address && off < section(1).virtual_address + section(1).virtual_size;
  };
  EXPECT_TRUE(in_text(opt().address_of_entry_point));
  // The PE entry point counts from the start of the file, the handover offset below from the start
  // of the part, so only this one includes pm_start().
  EXPECT_EQ(opt().address_of_entry_point, pm_start() + pm_symbol("pe_image_entry"));
  EXPECT_TRUE(in_text(pm_start() + hdr().handover_entry_offset));
  EXPECT_EQ(hdr().handover_entry_offset, pm_symbol("handover_entry"));
  EXPECT_EQ(pm_symbol("head_stub"), 0u);
  EXPECT_EQ(file_[pm_start()], 0xFC);  // cld: the head stub's first instruction
  uint32_t ki = pm_start() + hdr().kernel_info_record_offset;
  // Stops before the reads below if the 16-byte record would run past the end of the file.
  ASSERT_LE(ki + 16, file_.size());
  EXPECT_EQ(0, memcmp(&file_[ki], "KiHd", 4));
  EXPECT_EQ(get32(file_, ki + 4), 16u);
  EXPECT_EQ(get32(file_, ki + 8), 16u);
  EXPECT_EQ(get32(file_, ki + 12), 0x8000000Au);
  // The setup's entry: a short jump from 0x200 to 0x26C.
  EXPECT_EQ(file_[0x200], 0xEB);
  // A short jump counts from the byte after its two-byte instruction: 0x202 + 0x6A = 0x26C.
  EXPECT_EQ(0x202 + file_[0x201], 0x26C);
  EXPECT_EQ(file_[0x26C], 0xFA);  // cli
}

TEST_F(Bootimage, BootSectorHoldsMzPeAndFill) {
  EXPECT_EQ(0, memcmp(&file_[0], "MZ", 2));
  EXPECT_EQ(get32(file_, 0x38), 0x818223CDu);
  EXPECT_EQ(get32(file_, 0x3C), 0x40u);
  for (uint32_t i = 2; i < 0x38; i++) EXPECT_EQ(file_[i], 0) << i;
  EXPECT_EQ(0, memcmp(&file_[0x40], "PE\0\0", 4));
  auto coff = record_at<coff_header>(file_, 0x44);
  EXPECT_EQ(coff.machine, 0x14C);
  EXPECT_EQ(coff.number_of_sections, 3);
  EXPECT_EQ(coff.number_of_symbols, 1u);
  // 96 fixed bytes plus six data directories of 8 bytes each give 144, or 0x90; this must change
  // together with number_of_rva_and_sizes.
  EXPECT_EQ(coff.size_of_optional_header, 0x90);
  EXPECT_EQ(coff.characteristics, 0x0306);
  EXPECT_EQ(opt().magic, 0x10B);
  EXPECT_EQ(opt().subsystem, 10);
  EXPECT_EQ(opt().dll_characteristics, 0x0100);
  EXPECT_EQ(opt().section_alignment, 0x1000u);
  EXPECT_EQ(opt().file_alignment, 0x200u);
  EXPECT_EQ(opt().size_of_headers, 0x1000u);
  EXPECT_EQ(opt().number_of_rva_and_sizes, 6u);
  // The OR is zero only if both the address and the size of the directory are zero.
  for (auto &dir : opt().data_directories) EXPECT_EQ(dir[0] | dir[1], 0u);
  for (uint32_t i = fill_start; i < boot_header_offset; i++) EXPECT_EQ(file_[i], 0xFF) << i;
  // An uncleared block copied from the first sector shows a set sentinel.
  EXPECT_EQ(file_[0x1EF], 0xFF);
}

// One field of the boot header: its offset from the start of the file, its width in bytes (at most
// 8) and the expected little-endian value.
struct header_constant {
  uint32_t offset, width;
  uint64_t value;
};

TEST_F(Bootimage, BootHeaderConstants) {
  const header_constant table[] = {
      {0x1F2, 2, 1},          {0x1F8, 2, 0},          {0x1FA, 2, 0xFFFF}, {0x1FC, 2, 0},
      {0x1FE, 2, 0xAA55},     {0x202, 4, 0x53726448}, {0x206, 2, 0x020F}, {0x208, 4, 0},
      {0x20C, 2, 0x1000},     {0x210, 1, 0},          {0x211, 1, 0x01},   {0x212, 2, 0x8000},
      {0x214, 4, 0x100000},   {0x218, 4, 0},          {0x21C, 4, 0},      {0x220, 4, 0},
      {0x224, 2, 0x5680},     {0x226, 1, 0},          {0x227, 1, 0},      {0x228, 4, 0},
      {0x22C, 4, 0x7FFFFFFF}, {0x230, 4, 0x1000000},  {0x234, 1, 1},      {0x235, 1, 13},
      {0x236, 2, 0x0004},     {0x238, 4, 2047},       {0x23C, 4, 0},      {0x240, 8, 0},
      {0x250, 8, 0},          {0x258, 8, 0x1000000},
  };
  for (const header_constant &c : table) {
    // Cleared for each field because the copy fills only the low width bytes: the bytes 55 AA at
    // 0x1FE read as 0xAA55 with nothing left above them.
    uint64_t v = 0;
    memcpy(&v, &file_[c.offset], c.width);
    EXPECT_EQ(v, c.value) << std::hex << "at 0x" << c.offset;
  }
}

TEST_F(Bootimage, VersionTextInTheSetupMatchesThePartsCopy) {
  // This offset counts from 0x200, the second sector, and not from the start of the file.
  const char *setup_text = reinterpret_cast<const char *>(&file_[0x200 + hdr().version_text_offset]);
  const char *pm_text = reinterpret_cast<const char *>(&file_[pm_start() + pm_symbol("image_version_text")]);
  EXPECT_LT(0x200u + hdr().version_text_offset, pm_start());
  // sizeof counts the terminator, so adding 1 gives the length of the release plus " (": for a
  // three-character release, 4 + 1 = 5.
  EXPECT_EQ(strncmp(setup_text, IMAGE_RELEASE " (", sizeof IMAGE_RELEASE + 1), 0) << setup_text;
  EXPECT_NE(strstr(setup_text, ") #1.0 SMP PREEMPT_DYNAMIC "), nullptr) << setup_text;
  EXPECT_STREQ(setup_text, pm_text);
  uint32_t words = get32(file_, pm_start() + pm_symbol("image_version_text_words"));
  // The text and its terminator, rounded up to whole 32-bit words: 3 characters take 7 / 4 = 1
  // word, 4 characters take 8 / 4 = 2.
  EXPECT_EQ(words, (strlen(pm_text) + 4) / 4);
}

// Inflates with the output area and the moved image in one buffer, as the
// head stub arranges it from the output address: proves that the inflater
// never overwrites payload bytes it has not read yet.
TEST_F(Bootimage, PayloadInflatesInPlaceToTheBodyAndItsRelocationList) {
  uint32_t payload = pm_start() + hdr().payload_start_offset;
  ASSERT_EQ(hdr().payload_size, body_size(body_payload_length));
  ASSERT_LE(uint64_t{payload} + hdr().payload_size, file_.size());
  ASSERT_EQ(0, memcmp(&file_[payload], "\x1F\x8B\x08\x00", 4));
  uint32_t image_size = pm_symbol("image_end");
  // Strictly larger, so that the moved image starts above the output address and the output has a
  // gap to grow into.
  ASSERT_GT(hdr().init_area_size, image_size);
  ASSERT_GE(hdr().init_area_size, body_size(body_footprint));
  ASSERT_EQ(hdr().init_area_size % 4096, 0u);

  bytes area(hdr().init_area_size, 0);
  // The moved image ends flush with the area, its zero-initialised tail included. The payload thus
  // sits as high as it can, which gives the inflater the most distance between output and unread
  // input.
  uint32_t copy = hdr().init_area_size - image_size;
  memcpy(&area[copy], &file_[pm_start()], hdr().pm_size_paras * 16);
  z_stream s{};
  // Negative window bits select raw deflate: zlib then expects no gzip header, and the 10 header
  // bytes are skipped by hand below.
  ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
  s.next_in = &area[copy + hdr().payload_start_offset + 10];
  // The gzip trailer is still counted here; raw inflation stops at the end of the deflate data and
  // leaves it unread.
  s.avail_in = hdr().payload_size - 10;
  s.next_out = area.data();
  s.avail_out = body_size(body_inflated_length);
  EXPECT_EQ(inflate(&s, Z_NO_FLUSH), Z_STREAM_END);
  EXPECT_EQ(s.total_out, body_size(body_inflated_length));
  inflateEnd(&s);
  // The running code and data behind the payload stayed intact.
  uint32_t code = hdr().payload_start_offset + hdr().payload_size;
  // Compares from the payload's end to the end of the part's file bytes; output running too far
  // would show here even if the body came out right.
  EXPECT_EQ(0, memcmp(&area[copy + code], &file_[pm_start() + code], hdr().pm_size_paras * 16 - code));

  ASSERT_LE(body_.size() + 4, body_size(body_inflated_length));
  EXPECT_EQ(0, memcmp(area.data(), body_.data(), body_.size()));
  // A zero word separates the body from the ascending list of addresses.
  EXPECT_EQ(get32(area, body_.size()), 0u);
  uint32_t prev = 0;
  for (size_t at = body_.size() + 4; at < body_size(body_inflated_length); at += 4) {
    uint32_t v = get32(area, at);
    // Strictly greater, so a duplicate fails too; a word listed twice would be relocated twice.
    EXPECT_GT(v, prev) << "not ascending";
    prev = v;
    // Each listed word of the body holds an address inside the body.
    ASSERT_GE(v, kernel_virt_link_base);
    // The + 4 keeps the whole word inside the footprint. The check above must come first, or the
    // unsigned subtraction could wrap.
    ASSERT_LE(v - kernel_virt_link_base + 4, body_size(body_footprint));
  }
}

}  // namespace
