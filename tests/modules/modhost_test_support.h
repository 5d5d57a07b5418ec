// Shared by the module host's tests: fixture files and byte-level edits of
// a module file's sections.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modhost.h"
#include "module_image.h"
#include "module_signature_check.h"

// Reads whole fixture files into byte vectors, cuts off their signature trailers and edits
// sections in place, for tests that need a module changed by a few bytes. Replacements keep their
// length, so the offsets in the headers stay valid. The test class puts the host's log,
// enforcement and allocation failures back to a known start before each test. A file that cannot
// be opened gives an empty vector.
inline std::vector<uint8_t> module_file(const std::string &name) {
  std::ifstream in(std::string(MODULE_DIR) + "/" + name + ".ko", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The ELF image without its signature trailer.
inline std::vector<uint8_t> stripped(std::vector<uint8_t> file) {
  signature_trailer trailer;
  EXPECT_EQ(split_signature_trailer(file.data(), file.size(), trailer), 0);
  file.resize(trailer.image_size);
  return file;
}

// Points into the file's own buffer, so writing through it changes the file, and growing the
// vector invalidates it. Null means the ELF check failed or no section has the name.
inline Elf32_Shdr *section_header(std::vector<uint8_t> &file, const char *name) {
  module_image img;
  if (!check_elf_structure(file.data(), file.size(), img)) return nullptr;
  int index = img.find_section(name);
  if (index < 0) return nullptr;
  Elf32_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  return reinterpret_cast<Elf32_Shdr *>(file.data() + eh.e_shoff + size_t(index) * sizeof(Elf32_Shdr));
}

// Replaces the first occurrence of from by to (same length) inside a section.
inline bool replace_in_section(std::vector<uint8_t> &file, const char *section, const std::string &from,
                               const std::string &to) {
  Elf32_Shdr *h = section_header(file, section);
  if (!h || from.size() != to.size()) return false;
  auto begin = file.begin() + h->sh_offset, end = begin + h->sh_size;
  auto at = std::search(begin, end, from.begin(), from.end());
  if (at == end) return false;
  std::copy(to.begin(), to.end(), at);
  return true;
}

inline bool rename_section(std::vector<uint8_t> &file, const std::string &from, const std::string &to) {
  // The NUL ties the match to the end of a stored name, so a longer name that merely begins with
  // from is left alone.
  return replace_in_section(file, ".shstrtab", from + '\0', to + '\0');
}

class modhost_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the suite: a test that empties the key store has to fill it again.
    modhost_trusted_keys().clear();
    ASSERT_TRUE(modhost_trusted_keys().add_certificate_file(SIGNING_CERT));
  }
  void SetUp() override {
    modhost_set_enforce_signatures(false);
    modhost_log_clear();
    // Cancels an allocation failure that an earlier test may have left pending.
    modhost_mem_fail_after(-1);
  }
  void TearDown() override {
    modhost_unload_all();
    EXPECT_EQ(modhost_loaded_count(), 0u);
  }
};
