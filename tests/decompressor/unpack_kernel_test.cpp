// unpack_kernel on payloads made here: a small i386 ELF body with its
// relocation list, gzip-compressed, inflated into areas mapped at the real
// physical addresses 16 MiB and 32 MiB.
#include <elf.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console.h"
#include "heap.h"
#include "image_facts.h"
#include "image_facts_fake.h"
#include "machine_fake.h"
#include "port_io.h"
#include "test_payload.h"
#include "unpack.h"

namespace {

constexpr uint32_t mib = 1 << 20;
constexpr uint32_t page = 4096;
constexpr uint32_t phys_base = 0x1000000;
constexpr uint32_t virt_base = 0xC1000000;
constexpr uint16_t serial = 0x3F8;

// The body: text at file 0x1000 (physical 16 MiB), a note, data at file
// 0x3000 placed 0x2000 above the text, zero-initialised data from 0x2800.
constexpr uint32_t text_offset = 0x1000, text_size = 0x1800;
constexpr uint32_t note_offset = 0x2800, note_size = 0x20;
constexpr uint32_t data_offset = 0x3000, data_place = 0x2000, data_size = 0x800;
constexpr uint32_t file_size = 0x3800;
constexpr uint32_t standard_init_length = 0x2800;
constexpr uint32_t standard_footprint = 0x3000;
constexpr uint32_t entry_offset = 0x123;
// Body offsets of words that hold absolute addresses, one of them unaligned.
const std::vector<uint32_t> reloc_sites = {0x10, 0x7FF, data_place + 0x40, data_place + 0x7FC};

struct body {
  std::vector<uint8_t> file;
  std::vector<uint32_t> relocs;  // link-time virtual addresses, ascending
  bool list_zero = true;         // the word between the file and the list
  uint32_t footprint = standard_footprint;
  uint32_t init_length = standard_init_length;

  Elf32_Ehdr &ehdr() { return *reinterpret_cast<Elf32_Ehdr *>(file.data()); }
  Elf32_Phdr &phdr(int i) { return reinterpret_cast<Elf32_Phdr *>(file.data() + ehdr().e_phoff)[i]; }

  std::vector<uint8_t> inflated() const {
    std::vector<uint8_t> out = file;
    uint32_t list = out.size() + (list_zero ? 4 : 0);
    out.resize(list + 4 * relocs.size());
    if (!relocs.empty()) std::memcpy(out.data() + list, relocs.data(), 4 * relocs.size());
    return out;
  }
};

uint32_t get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Where a body offset lies in the file before the segments are moved.
uint32_t file_position(uint32_t body_offset) {
  return body_offset < data_place ? text_offset + body_offset : data_offset + body_offset - data_place;
}

body standard_body() {
  body b;
  b.file.resize(file_size);
  uint32_t seed = 12345;
  for (uint8_t &byte : b.file) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  b.ehdr() = i386_exec_header(phys_base + entry_offset, 3);
  // The note's physical address is nonsense: only loadable entries count.
  b.phdr(0) = {PT_LOAD, text_offset, virt_base, phys_base, text_size, text_size, PF_R | PF_X, page};
  b.phdr(1) = {PT_NOTE, note_offset, 0, 0x100, note_size, note_size, PF_R, 4};
  b.phdr(2) = {PT_LOAD,
               data_offset,
               virt_base + data_place,
               phys_base + data_place,
               data_size,
               standard_footprint - data_place,
               PF_R | PF_W,
               page};
  for (uint32_t site : reloc_sites) {
    put32(&b.file[file_position(site)], virt_base + 0x100 + site);
    b.relocs.push_back(virt_base + site);
  }
  return b;
}

// The gzip member with flag bit 3 set and a file name in front of the stream.
std::vector<uint8_t> with_name(std::vector<uint8_t> member, const std::string &name) {
  member[3] |= 0x08;
  member.insert(member.begin() + 10, name.begin(), name.end());
  return member;
}

void install(const body &b) {
  std::vector<uint8_t> inflated = b.inflated();
  image_facts_fake::set_payload(gzip(inflated));
  image_facts_fake::set_body_sizes(b.footprint, inflated.size(), b.init_length);
}

std::vector<std::string> reported;
void record_error(const char *message) { reported.push_back(message); }

// Text that reached the serial console, line ends as written by the caller.
std::string serial_text() {
  std::string text;
  for (uint16_t ch : port_fake::writes_to(serial))
    if (ch != '\r') text += static_cast<char>(ch);
  return text;
}

class UnpackKernel : public testing::Test {
 protected:
  void SetUp() override {
    heap_start = heap_end = heap_bump = 0;
    heap_live_blocks = 0;
    reported.clear();
    port_fake::reset();
    install_port_io_hooks();
    console_state = {0, 0, serial};
  }
  void TearDown() override {
    for (auto [address, size] : maps) munmap(reinterpret_cast<void *>(address), size);
    console_state = {};
  }

  // Maps the output area, pattern-filled, between two inaccessible pages;
  // the slack between its end and the next page keeps the pattern.
  uint8_t *map_area(uint32_t output, uint32_t size) {
    uint32_t span = (size + page - 1) / page * page;
    map(output - page, page, PROT_NONE);
    map(output, span, PROT_READ | PROT_WRITE);
    map(output + span, page, PROT_NONE);
    auto *area = reinterpret_cast<uint8_t *>(output);
    std::memset(area, 0xCC, span);
    area_end = area + size;
    slack_end = area + span;
    return area;
  }

  bool slack_untouched() const {
    for (const uint8_t *p = area_end; p < slack_end; ++p)
      if (*p != 0xCC) return false;
    return true;
  }

  // The text a fatal stop printed, or "" when unpacking did not stop.
  std::string fatal_text(uint32_t output) {
    if (!machine_fake::runs_to_halt([&] { unpack_kernel(output, 0, record_error); })) return "";
    std::string text = serial_text();
    const std::string frame = "\n\n", tail = "\n\n -- System halted";
    EXPECT_EQ(text.substr(0, 2), frame);
    EXPECT_GE(text.size(), 2 + tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    return text.substr(2, text.size() - 2 - tail.size());
  }

  uint32_t inflated_length() const { return kernel_body_sizes[body_inflated_length]; }

  const uint8_t *area_end = nullptr, *slack_end = nullptr;

 private:
  void map(uint32_t address, uint32_t size, int prot) {
    void *want = reinterpret_cast<void *>(address);
    void *got = mmap(want, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(got, want) << "cannot map " << std::hex << address;
    maps.push_back({address, size});
  }
  std::vector<std::pair<uint32_t, uint32_t>> maps;
};

// Checks the placed segments against the body, listed words grown by the
// displacement.
void expect_placed(const body &b, const uint8_t *area, uint32_t displacement) {
  std::vector<uint8_t> want(standard_footprint);
  std::memcpy(&want[0], &b.file[text_offset], text_size);
  std::memcpy(&want[data_place], &b.file[data_offset], data_size);
  for (uint32_t site : reloc_sites) put32(&want[site], get32(&want[site]) + displacement);
  EXPECT_EQ(0, std::memcmp(area, want.data(), text_size)) << "text";
  EXPECT_EQ(0, std::memcmp(area + data_place, &want[data_place], data_size)) << "data";
}

TEST_F(UnpackKernel, AtLinkAddressPlacesSegmentsAndReadsNoRelocation) {
  body b = standard_body();
  // An entry that would stop the machine if the list were read at all.
  b.relocs.push_back(0xFFFFFFF0);
  install(b);
  uint8_t *area = map_area(16 * mib, inflated_length());

  EXPECT_EQ(unpack_kernel(16 * mib, 16 * mib, record_error), entry_offset);
  EXPECT_TRUE(reported.empty());
  expect_placed(b, area, 0);
  EXPECT_EQ(heap_live_blocks, 0);
  // Sets up its own heap when none is set, as on the firmware roads.
  EXPECT_EQ(heap_start, reinterpret_cast<uintptr_t>(decompressor_heap));
  EXPECT_EQ(heap_end, heap_start + decompressor_heap_size);
}

TEST_F(UnpackKernel, At32MiBEveryListedWordMovesByTheDisplacement) {
  body b = standard_body();
  install(b);
  uint8_t *area = map_area(32 * mib, inflated_length());
  heap_setup();
  void *held = boot::malloc(100);  // the heap need not be empty

  EXPECT_EQ(unpack_kernel(32 * mib, 16 * mib, record_error), entry_offset);
  EXPECT_TRUE(reported.empty());
  expect_placed(b, area, 16 * mib);
  EXPECT_EQ(heap_live_blocks, 1);
  boot::free(held);
  EXPECT_TRUE(slack_untouched());
}

TEST_F(UnpackKernel, FileNameInTheGzipHeaderIsSkipped) {
  body b = standard_body();
  std::vector<uint8_t> inflated = b.inflated();
  image_facts_fake::set_payload(with_name(gzip(inflated), std::string("vmlinux\0", 8)));
  image_facts_fake::set_body_sizes(standard_footprint, inflated.size(), standard_init_length);
  uint8_t *area = map_area(32 * mib, inflated.size());

  EXPECT_EQ(unpack_kernel(32 * mib, 0, record_error), entry_offset);
  EXPECT_TRUE(reported.empty());
  expect_placed(b, area, 16 * mib);
}

TEST_F(UnpackKernel, RelocatedWordEndingAtTheInitialisedEndIsTheLastAccepted) {
  body b = standard_body();
  ASSERT_EQ(reloc_sites.back() + 4, standard_init_length);
  install(b);
  uint8_t *area = map_area(32 * mib, inflated_length());

  EXPECT_EQ(unpack_kernel(32 * mib, 0, record_error), entry_offset);
  expect_placed(b, area, 16 * mib);
}

// The heap takes the program headers with a word each for the move order:
// 1820 entries fit (one more does not, below).
TEST_F(UnpackKernel, ProgramHeadersThatFillTheHeapStillPlaceTheBody) {
  body b = standard_body();
  std::vector<Elf32_Phdr> table(1820);
  std::memcpy(table.data(), &b.phdr(0), 3 * sizeof(Elf32_Phdr));
  b.ehdr().e_phoff = file_size;
  b.ehdr().e_phnum = table.size();
  b.file.resize(file_size + table.size() * sizeof(Elf32_Phdr));
  std::memcpy(&b.file[file_size], table.data(), table.size() * sizeof(Elf32_Phdr));
  install(b);
  uint8_t *area = map_area(16 * mib, std::max(inflated_length(), b.footprint));
  EXPECT_EQ(unpack_kernel(16 * mib, 0, record_error), entry_offset);
  EXPECT_TRUE(reported.empty());
  expect_placed(b, area, 0);
}

// Layouts whose moves overlap one another: each segment, wherever it stands
// in the table, must end up holding its own file bytes.
struct segment_spec {
  uint32_t file_offset, place, size;  // place: offset from the link base
};
struct layout_case {
  const char *name;
  std::vector<segment_spec> segments;  // in table order
};

// Random words, distinct per segment; past the first 64 KiB one word in
// 1024, so that a segment of 16 MiB still fits the payload's room.
void fill_segment(uint8_t *bytes, uint32_t size, uint32_t seed) {
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    seed = seed * 1103515245 + 12345;
    put32(bytes + i, i < 0x10000 || i % 4096 == 0 ? seed : 0);
  }
}

body layout_body(const std::vector<segment_spec> &segments) {
  body b;
  uint32_t file_end = 0;
  for (const segment_spec &s : segments) file_end = std::max(file_end, s.file_offset + s.size);
  b.file.resize(file_end);
  b.ehdr() = i386_exec_header(phys_base + segments[0].place, segments.size());
  b.footprint = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const segment_spec &s = segments[i];
    b.phdr(i) = {PT_LOAD, s.file_offset, virt_base + s.place, phys_base + s.place, s.size, s.size,
                 PF_R,    page};
    fill_segment(&b.file[s.file_offset], s.size, 7919 * (i + 1));
    b.footprint = std::max(b.footprint, s.place + s.size);
  }
  b.init_length = b.footprint;
  return b;
}

class UnpackKernelLayout : public UnpackKernel, public testing::WithParamInterface<layout_case> {};

TEST_P(UnpackKernelLayout, EveryPlaceHoldsItsSegmentsFileBytes) {
  const std::vector<segment_spec> &segments = GetParam().segments;
  body b = layout_body(segments);
  install(b);
  uint8_t *area = map_area(16 * mib, std::max(inflated_length(), b.footprint));

  EXPECT_EQ(unpack_kernel(16 * mib, 0, record_error), segments[0].place);
  EXPECT_TRUE(reported.empty());
  for (size_t i = 0; i < segments.size(); ++i) {
    const segment_spec &s = segments[i];
    EXPECT_EQ(0, std::memcmp(area + s.place, &b.file[s.file_offset], s.size)) << "segment " << i;
  }
  EXPECT_TRUE(slack_untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Moves, UnpackKernelLayout,
    testing::Values(
        // The second's place covers the first's file bytes: lower place first.
        layout_case{"DownPlacesInReverseTableOrder", {{0x4000, 0x2000, 0x1000}, {0x2000, 0x0, 0x2000}}},
        // The first's place covers the second's file bytes: higher place first.
        layout_case{"UpOverTheNextSegmentsFileBytes", {{0x1000, 0x2000, 0x2000}, {0x3000, 0x5000, 0x1000}}},
        // Each place covers the next one's file bytes: the whole table
        // backwards, one segment freed by each move.
        layout_case{"UpChainInReverseTableOrder",
                    {{0x1000, 0x2000, 0x1000}, {0x2000, 0x3000, 0x1000}, {0x3000, 0x4000, 0x1000}}},
        // The one moving down lands on the one moving up, which goes first.
        layout_case{"DownOntoOneMovingUp", {{0x6000, 0x0, 0x2000}, {0x1000, 0x8000, 0x1000}}},
        // One stays where it is, one moves down next to it, one moves up
        // from under the place of the one moving down.
        layout_case{"StillDownAndUp",
                    {{0x1000, 0x1000, 0x1000}, {0x6000, 0x2000, 0x2000}, {0x3000, 0x9000, 0x800}}},
        // Places and file bytes that only touch: the table order as it is.
        layout_case{"Touching",
                    {{0x1000, 0x2000, 0x1000}, {0x3000, 0x4000, 0x1000}, {0x5000, 0x3000, 0x800}}},
        // Linked at 16 MiB + 64 KiB: text and data move up 60 KiB, the
        // text's place over the data's file bytes.
        layout_case{"LinkedAt16MiBPlus64KiB", {{0x1000, 0x10000, 0x48000}, {0x49000, 0x58000, 0x12000}}},
        // Linked at 32 MiB with more than 16 MiB of text: its place covers
        // all of the data's file bytes.
        layout_case{"LinkedAt32MiBWithTextOver16MiB",
                    {{0x1000, 16 * mib, 16 * mib + 0x3000}, {16 * mib + 0x4000, 32 * mib + 0x3000, 0x6000}}}),
    [](const testing::TestParamInfo<layout_case> &info) { return std::string(info.param.name); });

// Recoverable failures: reported once through the callback, -1 returned,
// the heap as it was.
struct soft_case {
  const char *name;
  std::function<void(UnpackKernel &, uint32_t &output)> arrange;
  const char *message;
};

class UnpackKernelSoftFailure : public UnpackKernel, public testing::WithParamInterface<soft_case> {};

TEST_P(UnpackKernelSoftFailure, ReportsThroughTheCallbackAndReturnsFailure) {
  install(standard_body());
  uint32_t output = 32 * mib;
  map_area(output, inflated_length());
  heap_setup();
  GetParam().arrange(*this, output);
  int32_t live = heap_live_blocks;

  EXPECT_EQ(unpack_kernel(output, 0, record_error), unpack_failed);
  EXPECT_EQ(reported, std::vector<std::string>{GetParam().message});
  EXPECT_EQ(heap_live_blocks, live);
  EXPECT_TRUE(slack_untouched());
}

std::vector<uint8_t> standard_member() { return gzip(standard_body().inflated()); }

// 64 bytes changed inside a stored block still inflate, to the same length.
std::vector<uint8_t> member_with_stored_bytes_changed() {
  std::vector<uint8_t> inflated = standard_body().inflated();
  std::vector<uint8_t> m = gzip(inflated, 0);
  auto run = inflated.begin() + text_offset + 0x100;
  auto at = std::search(m.begin(), m.end(), run, run + 64);
  EXPECT_NE(at, m.end()) << "no stored block";
  for (int i = 0; i < 64 && at != m.end(); ++i) at[i] ^= 0x5A;
  return m;
}

std::vector<uint8_t> member_with_trailer_word(int index, uint32_t change) {
  std::vector<uint8_t> m = standard_member();
  uint8_t *word = &m[m.size() - 8 + 4 * index];
  put32(word, get32(word) ^ change);
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnpackKernelSoftFailure,
    testing::Values(
        soft_case{"NoOutput", [](UnpackKernel &, uint32_t &out) { out = 0; },
                  "Out of memory while allocating output buffer"},
        soft_case{"HeapFull", [](UnpackKernel &, uint32_t &) { boot::malloc(decompressor_heap_size - 32); },
                  "Out of memory while allocating z_stream"},
        soft_case{"HeapTooSmallForTheInflater",
                  [](UnpackKernel &, uint32_t &) { boot::malloc(decompressor_heap_size - 1024); },
                  "Out of memory while allocating workspace"},
        soft_case{"NineBytes",
                  [](UnpackKernel &, uint32_t &) {
                    std::vector<uint8_t> m = standard_member();
                    m.resize(9);
                    image_facts_fake::set_payload(m);
                  },
                  "Not a gzip file"},
        soft_case{"WrongMagic",
                  [](UnpackKernel &, uint32_t &) {
                    std::vector<uint8_t> m = standard_member();
                    m[1] = 0x8C;
                    image_facts_fake::set_payload(m);
                  },
                  "Not a gzip file"},
        soft_case{"NotDeflate",
                  [](UnpackKernel &, uint32_t &) {
                    std::vector<uint8_t> m = standard_member();
                    m[2] = 0x07;
                    image_facts_fake::set_payload(m);
                  },
                  "Not a gzip file"},
        soft_case{"NameRunsToTheEnd",
                  [](UnpackKernel &, uint32_t &) {
                    std::vector<uint8_t> m = standard_member();
                    m.resize(10);
                    image_facts_fake::set_payload(with_name(m, "vmlinux"));
                  },
                  "header error"},
        soft_case{"HeaderOnly",
                  [](UnpackKernel &, uint32_t &) {
                    std::vector<uint8_t> m = standard_member();
                    m.resize(10);
                    image_facts_fake::set_payload(m);
                  },
                  "read error"},
        soft_case{"TruncatedStream",
                  [](UnpackKernel &, uint32_t &) {
                    std::vector<uint8_t> m = standard_member();
                    m.resize(m.size() / 2);
                    image_facts_fake::set_payload(m);
                  },
                  "read error"},
        soft_case{"DamagedStream",
                  [](UnpackKernel &, uint32_t &) {
                    std::vector<uint8_t> m = standard_member();
                    m[10] |= 0x06;  // first block of the reserved type 3
                    image_facts_fake::set_payload(m);
                  },
                  "uncompression error"},
        soft_case{"StoredBytesChanged",
                  [](UnpackKernel &, uint32_t &) {
                    image_facts_fake::set_payload(member_with_stored_bytes_changed());
                  },
                  "uncompression error"},
        soft_case{"TrailerCrcDiffers",
                  [](UnpackKernel &, uint32_t &) {
                    image_facts_fake::set_payload(member_with_trailer_word(0, 1u << 31));
                  },
                  "uncompression error"},
        soft_case{
            "TrailerLengthDiffers",
            [](UnpackKernel &, uint32_t &) { image_facts_fake::set_payload(member_with_trailer_word(1, 4)); },
            "uncompression error"},
        soft_case{"StreamEndsBeforeTheInflatedLength",
                  [](UnpackKernel &, uint32_t &) {
                    image_facts_fake::set_body_sizes(
                        standard_footprint, standard_body().inflated().size() + 4, standard_init_length);
                  },
                  "uncompression error"},
        soft_case{"LongerThanTheOutput",
                  [](UnpackKernel &, uint32_t &) {
                    image_facts_fake::set_body_sizes(standard_footprint, file_size / 2, standard_init_length);
                  },
                  "uncompression error"}),
    [](const testing::TestParamInfo<soft_case> &info) { return std::string(info.param.name); });

// Faults in the body stop the machine with their text whatever callback was
// given, and nothing outside the area is touched (guard pages around it,
// pattern in the slack).
struct fatal_case {
  const char *name;
  std::function<void(body &)> damage;
  const char *message;
};

class UnpackKernelFatal : public UnpackKernel, public testing::WithParamInterface<fatal_case> {};

TEST_P(UnpackKernelFatal, StopsWithTheTextAndStaysInsideTheArea) {
  body b = standard_body();
  GetParam().damage(b);
  install(b);
  map_area(32 * mib, std::max(inflated_length(), b.footprint));

  EXPECT_EQ(fatal_text(32 * mib), GetParam().message);
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(slack_untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnpackKernelFatal,
    testing::Values(
        fatal_case{"NotElf", [](body &b) { b.file[1] = 'F'; }, "Kernel is not a valid ELF file"},
        fatal_case{"ProgramHeadersPastTheData", [](body &b) { b.ehdr().e_phoff = file_size; },
                   "Kernel is not a valid ELF file"},
        fatal_case{"ProgramHeadersWrapPast4GiB",
                   // 32-bit, offset + table size would land at 0x40.
                   [](body &b) { b.ehdr().e_phoff = 0xFFFFFFE0; }, "Kernel is not a valid ELF file"},
        fatal_case{"SegmentEndsPastTheArea",
                   [](body &b) {
                     // The area is the inflated length here; one byte more.
                     uint32_t end = b.inflated().size();
                     b.phdr(2).p_paddr = phys_base + end - data_size + 1;
                   },
                   "Kernel is not a valid ELF file"},
        fatal_case{"SegmentBelowTheLinkBase", [](body &b) { b.phdr(0).p_paddr = phys_base - page; },
                   "Kernel is not a valid ELF file"},
        fatal_case{"SegmentSourceWrapsPast4GiB",
                   // 32-bit, offset + size would land at 0x400.
                   [](body &b) { b.phdr(2).p_offset = 0xFFFFFC00; }, "Kernel is not a valid ELF file"},
        fatal_case{"PlacesOverlap", [](body &b) { b.phdr(2).p_paddr = phys_base + text_size - 4; },
                   "Kernel is not a valid ELF file"},
        fatal_case{"MovesOverwriteEachOthersFileBytes",
                   [](body &b) {
                     // Text to 0x2000, over the data's file bytes; data to
                     // 0x1000, over the text's.
                     b.phdr(0).p_paddr = phys_base + 0x2000;
                     b.phdr(2).p_paddr = phys_base + 0x1000;
                     b.ehdr().e_entry = phys_base + 0x2000 + entry_offset;
                   },
                   "Kernel is not a valid ELF file"},
        fatal_case{"ProgramHeadersLargerThanTheHeap",
                   [](body &b) {
                     // 1821 empty entries and their order words: 65556
                     // bytes, more than the heap.
                     b.ehdr().e_phoff = file_size;
                     b.ehdr().e_phnum = 1821;
                     b.file.resize(file_size + 1821 * sizeof(Elf32_Phdr));
                   },
                   "Failed to allocate space for phdrs"},
        fatal_case{"RelocationPastTheInitialisedData",
                   [](body &b) { b.relocs.push_back(virt_base + standard_init_length + 1); },
                   "32-bit relocation outside of kernel!\n"},
        fatal_case{"RelocationAtTheInitialisedEnd",
                   [](body &b) { b.relocs.push_back(virt_base + standard_init_length); },
                   "32-bit relocation outside of kernel!\n"},
        fatal_case{"RelocationStraddlingTheInitialisedEnd",
                   [](body &b) { b.relocs.push_back(virt_base + standard_init_length - 3); },
                   "32-bit relocation outside of kernel!\n"},
        fatal_case{"RelocationBelowTheLinkBase",
                   [](body &b) { b.relocs.insert(b.relocs.begin(), virt_base - 4); },
                   "32-bit relocation outside of kernel!\n"},
        // Entry offset 0xFFFFFFFF: the failure value.
        fatal_case{"EntryJustBelowTheLinkBase", [](body &b) { b.ehdr().e_entry = phys_base - 1; },
                   "Kernel is not a valid ELF file"},
        fatal_case{"EntryInTheZeroInitialisedPart",
                   [](body &b) { b.ehdr().e_entry = phys_base + data_place + data_size; },
                   "Kernel is not a valid ELF file"},
        fatal_case{"EntryBetweenTheSegments", [](body &b) { b.ehdr().e_entry = phys_base + text_size; },
                   "Kernel is not a valid ELF file"},
        fatal_case{"RelocationListWithoutItsZero",
                   [](body &b) {
                     // Every word after the headers names a word beyond the
                     // inflated data, so none of them changes and all read as
                     // valid entries: only the start of the area ends the walk.
                     b.footprint = 0x8000;
                     b.init_length = 0x6000;
                     for (uint32_t i = text_offset; i < file_size; i += 4)
                       put32(&b.file[i], virt_base + 0x4000);
                     b.relocs.clear();
                     b.list_zero = false;
                   },
                   "32-bit relocation outside of kernel!\n"}),
    [](const testing::TestParamInfo<fatal_case> &info) { return std::string(info.param.name); });

}  // namespace
