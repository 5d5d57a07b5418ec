// The image assembler's payload step on a tiny body: what it carries, and
// what it refuses (leaving none of its outputs behind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "elf_edit.h"
#include "file_bytes.h"

using image::bytes;

namespace {

// A scratch directory for one run, removed with its contents on destruction. root is what gets
// removed, path the innermost directory where files go; the two differ only when depth is not 0.
// Pass it by reference: the destructor of a copy would delete the directory while it is still in
// use.
struct run_dir {
  std::string root, path;
  // depth: nested directories of 200-character names, for long output paths.
  explicit run_dir(int depth = 0) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/imgasm-test-XXXXXX";
    root = path = mkdtemp(tmpl);
    for (int i = 0; i < depth; i++) {
      // Each level is created before the next is appended, since mkdir does not create missing
      // parents. A depth of 3 adds 3 * 201 = 603 characters.
      path += "/" + std::string(200, 'd');
      mkdir(path.c_str(), 0700);
    }
  }
  ~run_dir() { std::system(("rm -rf " + root).c_str()); }
  std::string at(const char *name) const { return path + "/" + name; }
};

// The exit status, or -1 if the command did not exit normally, and what was written to standard
// error.
struct run_result {
  int status;
  std::string stderr_text;
};

// Runs the assembler through the shell with all its outputs in d, so that a test can look for them
// by name afterwards. The paths are not quoted and must hold no spaces or shell characters.
run_result run_payload_step(const run_dir &d, const std::string &body) {
  std::string cmd = std::string(IMGASM) + " payload " + body + " " + d.at("payload.gz") + " " +
                    d.at("payload.S") + " " + d.at("bootimage") + " 2>" + d.at("stderr") + " >/dev/null";
  int rc = std::system(cmd.c_str());
  bytes err;
  image::read_file(d.at("stderr"), err);
  // -1 equals no status that a test expects, so a crash cannot pass for a refusal.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(err.begin(), err.end())};
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// Skips the fixed 10-byte gzip header and inflates the raw deflate data behind it. This holds only
// for a member without optional header fields, and for at most 4 MiB of output.
bytes inflate_gzip(const bytes &member) {
  bytes out(4 << 20);
  z_stream s{};
  inflateInit2(&s, -15);
  s.next_in = const_cast<Bytef *>(member.data() + 10);
  s.avail_in = member.size() - 10;
  s.next_out = out.data();
  s.avail_out = out.size();
  // Z_FINISH asks for everything in a single call; output larger than the buffer gives another
  // result and fails here.
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Runs the payload step on a body and reads the body and the step's outputs.
void payload_of(const run_dir &d, const char *body_path, bytes &body, bytes &member, bytes &source) {
  // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well. The vectors would otherwise be empty or stale.
  ASSERT_EQ(run_payload_step(d, body_path).status, 0);
  ASSERT_TRUE(image::read_file(body_path, body));
  ASSERT_TRUE(image::read_file(d.at("payload.gz"), member));
  ASSERT_TRUE(image::read_file(d.at("payload.S"), source));
}

TEST(ImgasmPayload, CarriesTheBodyAndItsAbsoluteWordsInOrder) {
  run_dir d;
  bytes body, member, source;
  ASSERT_NO_FATAL_FAILURE(payload_of(d, TINY_BODY, body, member, source));
  // The zero flags byte means that no file name or other optional field follows, so the deflate
  // data starts at byte 10, where inflate_gzip begins.
  const uint8_t header[] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
  ASSERT_EQ(0, memcmp(member.data(), header, sizeof header));

  bytes inflated = inflate_gzip(member);
  // Four words follow the body: the zero word and three addresses.
  ASSERT_EQ(inflated.size(), body.size() + 4 * 4);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), inflated.begin()));
  // The text's immediate and the data's two addresses; not the constant.
  uint32_t text = elf_section(body, ".text")->sh_addr;
  uint32_t data = elf_section(body, ".data")->sh_addr;
  EXPECT_EQ(image::get32(inflated, body.size()), 0u);
  // The immediate starts one byte into .text, after the opcode.
  EXPECT_EQ(image::get32(inflated, body.size() + 4), text + 1);
  EXPECT_EQ(image::get32(inflated, body.size() + 8), data);
  EXPECT_EQ(image::get32(inflated, body.size() + 12), data + 4);
  // Gzip trailer, although the image never reads it.
  EXPECT_EQ(image::get32(member, member.size() - 4), inflated.size());

  std::string s(source.begin(), source.end());
  // The end of .bss is the end of the body in memory; less the link base 0xC1000000 it is the
  // footprint, the first word of the size table.
  uint32_t bss_end = elf_section(body, ".bss")->sh_addr + elf_section(body, ".bss")->sh_size;
  uint32_t bss = elf_section(body, ".bss")->sh_addr;
  char sizes[160];
  snprintf(sizes, sizeof sizes, ".long 0x%x, 0x0, 0x0, 0x1000, 0x%zx, 0x%zx", bss_end - 0xC1000000,
           member.size(), inflated.size());
  EXPECT_NE(s.find(sizes), std::string::npos) << s;
  // The initialised length stops where .bss begins, while the footprint above includes it.
  snprintf(sizes, sizeof sizes, "kernel_body_init_length:\n\t.long 0x%x", bss - 0xC1000000);
  EXPECT_NE(s.find(sizes), std::string::npos) << s;
}

// The segment moves run before the list is read: the list must start beyond
// every segment's destination, the gap zero, the sizes counting it.
TEST(ImgasmPayload, ListStartsBeyondEverySegmentsDestination) {
  run_dir d;
  bytes body, member, source;
  ASSERT_NO_FATAL_FAILURE(payload_of(d, TINY_BODY_2M, body, member, source));
  // The second loadable segment, counted from 0, holds the data.
  Elf32_Phdr *data = elf_load_segment(body, 1);
  // Relative to the body's load address of 16 MiB. A segment at physical 0x01200000 with 0xC file
  // bytes, for instance, would end at 0x20000C.
  uint32_t data_end = data->p_paddr - 0x1000000 + data->p_filesz;
  // Guards the test itself: if the move ended within the file, there would be no gap and the list
  // would simply follow the body.
  ASSERT_GT(data_end, body.size()) << "the data's move must reach beyond the file";

  bytes inflated = inflate_gzip(member);
  // Rounds up to a whole word: an end of 0x2D gives 0x30, an end of 0x30 stays.
  uint32_t list = (data_end + 3) & ~3u;
  ASSERT_EQ(inflated.size(), list + 4 * 4);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), inflated.begin()));
  // The + 4 takes in the list's leading zero word, so gap and separator are checked as one run of
  // zeros.
  EXPECT_TRUE(std::all_of(inflated.begin() + body.size(), inflated.begin() + list + 4,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(image::get32(inflated, list + 4), elf_section(body, ".text")->sh_addr + 1);
  std::string s(source.begin(), source.end());
  char sizes[40];
  // The inflated size must count the gap as well, since the list is found behind it.
  snprintf(sizes, sizeof sizes, ", 0x%zx, 0x%zx\n", member.size(), inflated.size());
  EXPECT_NE(s.find(sizes), std::string::npos) << s;
}

// The firmware roads place the area between 16 MiB and 512 MiB: a body that
// needs more builds (the other roads can boot it), with a warning.
TEST(ImgasmPayload, WarnsWhenTheAreaCannotFitBelow512MiB) {
  const char *warning = "cannot place it";
  // The window from 16 MiB to 512 MiB is 496 MiB wide. A .bss of 0x1F000000 bytes is exactly 496
  // MiB and leaves no room for text and data; 0x1EF00000 is 1 MiB less and fits.
  struct {
    uint32_t bss;
    bool warned;
  } cases[] = {{0x1EF00000, false}, {0x1F000000, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.bss);
    run_dir d;
    bytes body;
    ASSERT_TRUE(image::read_file(TINY_BODY, body));
    Elf32_Shdr *bss = elf_section(body, ".bss");
    Elf32_Phdr *data = elf_load_segment(body, 1);
    bss->sh_size = c.bss;
    // The segment must grow with its section, to the new end of .bss. Only memory sizes change, so
    // the file stays tiny.
    data->p_memsz = bss->sh_addr + bss->sh_size - data->p_vaddr;
    ASSERT_TRUE(image::write_file(d.at("body.elf"), body));
    run_result r = run_payload_step(d, d.at("body.elf"));
    // Both cases must succeed: the oversized body gets a warning and not a refusal.
    EXPECT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find(warning) != std::string::npos, c.warned) << r.stderr_text;
  }
}

// The generated source names the payload by its path; a long build
// directory must still leave every size in it.
TEST(ImgasmPayload, LongOutputPathKeepsTheSizes) {
  // Three levels make the output path more than 600 characters long.
  run_dir d(3);
  ASSERT_EQ(run_payload_step(d, TINY_BODY).status, 0);
  bytes body, source;
  ASSERT_TRUE(image::read_file(TINY_BODY, body));
  ASSERT_TRUE(image::read_file(d.at("payload.S"), source));
  std::string s(source.begin(), source.end());
  char init_length[80];
  snprintf(init_length, sizeof init_length, "kernel_body_init_length:\n\t.long 0x%x\n",
           elf_section(body, ".bss")->sh_addr - 0xC1000000);
  // Path and closing quote must both be there, so a path cut short fails even if the sizes
  // survive.
  EXPECT_NE(s.find(std::string(".incbin \"") + d.at("payload.gz") + "\"\n"), std::string::npos) << s;
  EXPECT_NE(s.find(init_length), std::string::npos) << s;
}

// The build step that guards the protected-mode part's link.
TEST(RelocationCheck, RefusesAPartWithALoadTimeRelocation) {
  run_dir d;
  std::string cmd = std::string("sh ") + RELOC_CHECK + " " + POINTER_TABLE_PART + " 2>" + d.at("stderr");
  int rc = std::system(cmd.c_str());
  bytes err;
  image::read_file(d.at("stderr"), err);
  std::string text(err.begin(), err.end());
  // Exactly 1, so that other failures, such as a script the shell cannot find, do not count as a
  // refusal.
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1);
  EXPECT_NE(text.find("carries relocations"), std::string::npos) << text;
  EXPECT_NE(text.find("R_386_RELATIVE"), std::string::npos) << text;
}

// Moves a loadable segment's place, its virtual address along.
void place_segment(bytes &b, int nth, uint32_t physical) {
  // Both addresses move together to keep virtual = physical + 0xC0000000; otherwise the step could
  // refuse the body for that mismatch and not for the placement under test. Physical 0x1000004
  // becomes virtual 0xC1000004.
  elf_load_segment(b, nth)->p_paddr = physical;
  elf_load_segment(b, nth)->p_vaddr = physical + 0xC0000000;
}

// Bodies linked by the usual tools: one they accept although its table
// order would not place it, and two first attempts, refused with their cause.
TEST(ImgasmPayload, LinkedBodies) {
  // A null message marks a body that must be accepted; any other must appear in standard error
  // along with exit status 1.
  struct {
    const char *body, *message;
  } cases[] = {
      {TINY_BODY_8K_UP, nullptr},
      {HLT_BODY,
       "refused as kernel body: no relocation section for its loaded sections: the image places the body "
       "at a random address and adds the displacement to every absolute (R_386_32) word that such a "
       "section lists, and without one a body that has no absolute word cannot be told from one linked "
       "without --emit-relocs"},
      {HLT_BODY_PIE,
       "refused as kernel body: loadable segment 2 (physical 0x00fff000, flags R) lies below 16 MiB; "
       "it holds the ELF and program headers, a segment that the linker adds by itself when the body "
       "is linked without -static -no-pie or with a linker script without PHDRS"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.body);
    // A fresh directory for each body, so no output of the previous case is found.
    run_dir d;
    run_result r = run_payload_step(d, c.body);
    EXPECT_EQ(r.status, c.message ? 1 : 0) << r.stderr_text;
    if (c.message) {
      EXPECT_NE(r.stderr_text.find(c.message), std::string::npos) << r.stderr_text;
    }
  }
}

// One way to spoil the good body. name also becomes the test's name, so it must be unique and made
// of letters and digits; message is the part of standard error that must appear; damage edits the
// file's bytes in memory.
struct bad_body {
  const char *name;
  const char *message;
  std::function<void(bytes &)> damage;
};

class ImgasmRefuses : public testing::TestWithParam<bad_body> {};

// Damages a copy of a body that is otherwise accepted, so the refusal can only come from the one
// edit, and the message shows that it came for the intended reason.
TEST_P(ImgasmRefuses, WithAMessageAndNoOutputs) {
  run_dir d;
  bytes body;
  ASSERT_TRUE(image::read_file(TINY_BODY, body));
  GetParam().damage(body);
  ASSERT_TRUE(image::write_file(d.at("body.elf"), body));
  // Outputs of an earlier build must not survive as if they matched.
  for (const char *stale : {"payload.gz", "payload.S", "bootimage"})
    ASSERT_TRUE(image::write_file(d.at(stale), bytes{1}));
  run_result r = run_payload_step(d, d.at("body.elf"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.stderr_text.find(GetParam().message), std::string::npos) << r.stderr_text;
  // Neither the stale files nor partial new ones may remain, or a later build step could pick them
  // up.
  for (const char *out : {"payload.gz", "payload.S", "bootimage"}) EXPECT_FALSE(exists(d.at(out))) << out;
}

INSTANTIATE_TEST_SUITE_P(
    BadBodies, ImgasmRefuses,
    testing::Values(
        bad_body{"NotElf", "not an ELF file",
                 [](bytes &b) {
                   // Three bytes, shorter than an ELF header, so the step has to refuse before it
                   // reads any header field.
                   b.assign({'h', 'i', '\n'});
                 }},
        bad_body{"Elf64", "not an i386 ELF", [](bytes &b) { b[EI_CLASS] = ELFCLASS64; }},
        bad_body{"OtherMachine", "not an i386 ELF", [](bytes &b) { elf_header(b)->e_machine = EM_X86_64; }},
        bad_body{"Relocatable", "not an ELF executable", [](bytes &b) { elf_header(b)->e_type = ET_REL; }},
        bad_body{"Truncated", "outside the file", [](bytes &b) { b.resize(sizeof(Elf32_Ehdr) + 8); }},
        bad_body{"SegmentBelow16MiB",
                 "loadable segment 0 (physical 0x00800000, flags RX) lies below 16 MiB; link the body at "
                 "physical 16 MiB (virtual 0xC1000000) or above",
                 [](bytes &b) {
                   // The virtual address moves along, so that the position below 16 MiB is the
                   // only thing wrong.
                   elf_load_segment(b, 0)->p_paddr = 0x800000;
                   elf_load_segment(b, 0)->p_vaddr = 0xC0800000;
                 }},
        bad_body{"VirtualNotPhysicalPlusBase", "not physical + 0xC0000000",
                 [](bytes &b) { elf_load_segment(b, 1)->p_vaddr += 0x1000; }},
        bad_body{"EntryInData", "outside the body's text",
                 [](bytes &b) { elf_header(b)->e_entry = elf_load_segment(b, 1)->p_paddr; }},
        bad_body{"EntryVirtual",
                 "entry point 0xc1000000 is a virtual address: the entry must be the physical "
                 "address (0x01000000 here)",
                 [](bytes &b) { elf_header(b)->e_entry += 0xC0000000; }},
        // 16 MiB - 1: its offset from the link base would read as the failure value.
        bad_body{"EntryJustBelowTheLinkBase",
                 "entry point 0x00ffffff lies outside every loadable segment's file bytes",
                 [](bytes &b) { elf_header(b)->e_entry = 0x00FFFFFF; }},
        bad_body{"EntryInZeroInitialisedData", "lies outside every loadable segment's file bytes",
                 [](bytes &b) { elf_header(b)->e_entry = elf_section(b, ".bss")->sh_addr - 0xC0000000; }},
        bad_body{"RelocationInBss", "outside the body's initialised data",
                 [](bytes &b) { elf_first_abs_reloc(b)->r_offset = elf_section(b, ".bss")->sh_addr; }},
        bad_body{"RelocationStraddlingDataEnd", "outside the body's initialised data",
                 [](bytes &b) {
                   Elf32_Shdr *data = elf_section(b, ".data");
                   // A relocated word has 4 bytes; starting 2 before the end, half of it lies
                   // outside. A check of the start address alone would let it through.
                   elf_first_abs_reloc(b)->r_offset = data->sh_addr + data->sh_size - 2;
                 }},
        // The data's second word is in its section, not in its segment's file bytes.
        bad_body{"RelocationPastItsSegmentsFileBytes",
                 "relocation at 0xc1001004 outside every loadable "
                 "segment's file bytes",
                 [](bytes &b) { elf_load_segment(b, 1)->p_filesz = 4; }},
        bad_body{"PlacesOverlap",
                 "loadable segments 0 and 1 overlap in memory (0: 0x7 bytes from file offset 0x1000 to "
                 "physical 0x01000000; 1: 0xc bytes from file offset 0x2000 to physical 0x01000004)",
                 [](bytes &b) { place_segment(b, 1, 0x1000004); }},
        // The text's place covers the data's file bytes, the data's the text's.
        bad_body{"MovesWaitOnEachOther",
                 "loadable segments 0 and 1 cannot be placed in any order: each one's move would "
                 "overwrite the other's file bytes before they are moved (0: 0x7 bytes from file "
                 "offset 0x1000 to physical 0x01002000; 1: 0xc bytes from file offset 0x2000 to "
                 "physical 0x01001000)",
                 [](bytes &b) { place_segment(b, 0, 0x1002000); }},
        // Three words of the text, each placed on the next one's.
        bad_body{"MovesInACircleOfThree",
                 "loadable segments 0, 1 and 2 cannot be placed in any order: each one's move would "
                 "overwrite the next one's file bytes, the last one's those of the first before they are "
                 "moved (0: 0x4 bytes from file offset 0x1000 to physical 0x01001004; 1: 0x4 bytes from "
                 "file offset 0x1004 to physical 0x01001008; 2: 0x4 bytes from file offset 0x1008 to "
                 "physical 0x01001000)",
                 [](bytes &b) {
                   // The new table goes at the old end of the file, so the existing contents keep
                   // their offsets.
                   uint32_t table = b.size();
                   b.resize(table + 3 * sizeof(Elf32_Phdr));
                   elf_header(b)->e_phoff = table;
                   elf_header(b)->e_phnum = 3;
                   // Taken only after the resize, which may have moved the storage.
                   auto *phdrs = reinterpret_cast<Elf32_Phdr *>(b.data() + table);
                   for (uint32_t i = 0; i < 3; i++) {
                     // The remainder closes the circle: segments 0, 1 and 2 go to 0x1001004,
                     // 0x1001008 and 0x1001000. File offset 0x1000 is loaded at 0x1001000, so each
                     // destination is where the next segment's bytes still wait.
                     uint32_t physical = 0x1001000 + 4 * ((i + 1) % 3);
                     phdrs[i] = {PT_LOAD, 0x1000 + 4 * i, physical + 0xC0000000, physical, 4, 4, PF_R, 4};
                   }
                 }},
        // The decompressor's heap holds a table of 1820 entries, not one more.
        bad_body{"ProgramHeadersPastTheHeap",
                 "program header table of 1821 entries: the decompressor places the segments from a copy "
                 "of it in its 64 KiB heap, which holds at most 1820 entries",
                 [](bytes &b) {
                   // Both values are read before the file grows: the old size is where the new
                   // table starts, the old count how many real entries there are to copy.
                   uint32_t table = b.size(), count = elf_header(b)->e_phnum;
                   // The added bytes are zero, so the entries past the copied ones have type
                   // PT_NULL and the count alone is at fault.
                   b.resize(table + 1821 * sizeof(Elf32_Phdr));
                   // Must run before e_phoff is changed, as it still finds the old table through
                   // it.
                   std::memcpy(&b[table], &b[elf_header(b)->e_phoff], count * sizeof(Elf32_Phdr));
                   elf_header(b)->e_phoff = table;
                   elf_header(b)->e_phnum = 1821;
                 }},
        bad_body{"NoKeptRelocations", "no relocation section for its loaded sections",
                 [](bytes &b) {
                   // Only the type changes, so the section count and all offsets stay valid and
                   // the body looks as if its relocations had not been kept.
                   for (int i = 0; i < elf_header(b)->e_shnum; i++)
                     if (elf_section(b, i)->sh_type == SHT_REL) elf_section(b, i)->sh_type = SHT_PROGBITS;
                 }}),
    [](const testing::TestParamInfo<bad_body> &i) { return std::string(i.param.name); });

}  // namespace
