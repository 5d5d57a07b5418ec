// The finisher on a built driver's object with one field patched: each
// patch it must refuse with a message naming the object and the fault,
// a non-zero status and no module file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "elf_object.h"

namespace {

struct finisher_run {
  int status;
  std::string messages;
  bool wrote_module;
};

// A built module's object and what the finisher is told about it.
struct driver {
  const char *name, *object, *source;
};
const driver dummy{"dummy", DRIVER_OBJECT, DRIVER_SOURCE};
const driver exporter{"fixture_exporter", EXPORTER_OBJECT, EXPORTER_SOURCE};

// Runs modfinish on the bytes as the object file `label`.o in a fresh
// directory.
finisher_run finish(const std::vector<uint8_t> &object, const std::string &label, const driver &d = dummy) {
  std::string dir = ::testing::TempDir() + "patched_" + label;
  std::string object_path = dir + "/" + label + ".o", module = dir + "/" + label + ".ko";
  std::string log = dir + "/log";
  EXPECT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  EXPECT_TRUE(write_file(object_path, object));
  std::string command = std::string(MODFINISH) + " --name " + d.name + " --object " + object_path +
                        " --source " + d.source + " --body-exports " + BODY_EXPORTS + " --output " + module +
                        " --exports-out " + dir + "/exports 2>" + log;
  int status = std::system(command.c_str());
  std::ifstream in(log);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
          access(module.c_str(), F_OK) == 0};
}

std::vector<uint8_t> driver_object(const driver &d = dummy) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(read_file(d.object, bytes)) << d.object;
  return bytes;
}

void patch_u32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  ASSERT_LE(at + 4, bytes.size());
  store_u32(bytes, at, value);
}

// Edits that the parsed object locates.
using patch = std::function<void(const elf_object &, std::vector<uint8_t> &)>;

patch section_header(const std::string &section, size_t field, uint32_t value) {
  return [=](const elf_object &elf, std::vector<uint8_t> &bytes) {
    int index = elf.find_section(section);
    ASSERT_GT(index, 0) << section;
    patch_u32(bytes, elf.header.e_shoff + size_t(index) * sizeof(Elf32_Shdr) + field, value);
  };
}

patch section_alignment(const std::string &section, uint32_t align) {
  return section_header(section, offsetof(Elf32_Shdr, sh_addralign), align);
}

// The first symbol defined in the section gets this value and size.
patch symbol_extent(const std::string &section, uint32_t value, uint32_t size) {
  return [=](const elf_object &elf, std::vector<uint8_t> &bytes) {
    int index = elf.find_section(section);
    ASSERT_GT(index, 0) << section;
    size_t symtab = 0;
    for (size_t i = 1; i < elf.sections.size(); ++i)
      if (elf.sections[i].header.sh_type == SHT_SYMTAB) symtab = elf.sections[i].header.sh_offset;
    for (size_t i = 1; i < elf.symbols.size(); ++i) {
      const Elf32_Sym &s = elf.symbols[i].sym;
      if (s.st_shndx != index || ELF32_ST_TYPE(s.st_info) != STT_OBJECT) continue;
      size_t at = symtab + i * sizeof(Elf32_Sym);
      patch_u32(bytes, at + offsetof(Elf32_Sym, st_value), value);
      patch_u32(bytes, at + offsetof(Elf32_Sym, st_size), size);
      return;
    }
    FAIL() << "no object symbol in " << section;
  };
}

TEST(PatchedObject, TheUnpatchedDriverIsFinished) {
  finisher_run run = finish(driver_object(), "unpatched");
  EXPECT_EQ(run.status, 0) << run.messages;
  EXPECT_TRUE(run.wrote_module);
}

TEST(PatchedObject, EachFaultIsRefusedWithAMessageAndNoModule) {
  const char *not_power = "which is not a power of two";
  const char *above_cap = "above the 4096 a module section may have";
  const struct {
    const char *label;
    patch edit;
    std::string message;
  } cases[] = {
      // value + size wraps in 32 bits to a place inside the section
      {"modinfo_wraps", symbol_extent(".modinfo", 0xFFFFFFE7, 47),
       "runs past the end of its section .modinfo"},
      {"modinfo_past_end", symbol_extent(".modinfo", 0, 0x10000),
       "runs past the end of its section .modinfo"},
      {"data_align_3", section_alignment(".data", 3),
       "section .data asks for alignment 3, " + std::string(not_power)},
      {"data_align_131325", section_alignment(".data", 131325),
       "alignment 131325, " + std::string(not_power)},
      {"rodata_align_2g", section_alignment(".rodata", 0x80000000),
       "alignment 2147483648, " + std::string(above_cap)},
      {"rodata_align_1g", section_alignment(".rodata", 0x40000000),
       "alignment 1073741824, " + std::string(above_cap)},
      {"rodata_align_wraps", section_alignment(".rodata", 0xFFFFFF00),
       "alignment 4294967040, " + std::string(not_power)},
      {"rodata_align_16m", section_alignment(".rodata", 0x1000000),
       "alignment 16777216, " + std::string(above_cap)},
      // a type whose bytes the reader leaves out, with symbols inside its size
      {"comment_type_null", section_header(".comment", offsetof(Elf32_Shdr, sh_type), SHT_NULL),
       "section .comment has type 0, not PROGBITS"},
  };
  std::vector<uint8_t> original = driver_object();
  elf_object elf;
  std::string error;
  ASSERT_TRUE(read_elf_object(original, elf, error)) << error;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = original;
    c.edit(elf, bytes);
    finisher_run run = finish(bytes, c.label);
    EXPECT_EQ(run.status, 1) << run.messages;
    EXPECT_NE(run.messages.find(std::string(c.label) + ".o: "), std::string::npos) << run.messages;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << run.messages;
    EXPECT_FALSE(run.wrote_module);
  }
}

// The first identifier table mark is made to name the table through the
// table's own symbol, with an addend that brings the sum past 4 GiB: in
// 32 bits it would come round to the start of the section.
TEST(PatchedObject, ATableMarkPastFourGiBIsRefused) {
  std::vector<uint8_t> bytes = driver_object(exporter);
  elf_object elf;
  std::string error;
  ASSERT_TRUE(read_elf_object(bytes, elf, error)) << error;
  int marks = elf.find_section(".vok.device_tables");
  ASSERT_GT(marks, 0);
  ASSERT_FALSE(elf.relocs[size_t(marks)].empty());
  const elf_reloc &mark = elf.relocs[size_t(marks)][0];
  int table = elf.find_symbol("_ZL17fixture_pci_table");
  ASSERT_GT(table, 0);
  const uint32_t value = elf.symbols[size_t(table)].sym.st_value;
  ASSERT_GT(value, 0u);
  const size_t rel = elf.sections[size_t(elf.reloc_section_of[size_t(marks)])].header.sh_offset;
  patch_u32(bytes, rel + offsetof(Elf32_Rel, r_info), ELF32_R_INFO(uint32_t(table), mark.type));
  patch_u32(bytes, elf.sections[size_t(marks)].header.sh_offset + mark.offset, 0u - value);
  finisher_run run = finish(bytes, "mark_wraps", exporter);
  EXPECT_EQ(run.status, 1) << run.messages;
  EXPECT_NE(run.messages.find("mark_wraps.o: identifier table mark points past 4 GiB"), std::string::npos)
      << run.messages;
  EXPECT_FALSE(run.wrote_module);
}

}  // namespace
