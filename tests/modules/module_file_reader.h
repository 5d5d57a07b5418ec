// Helpers for tests that read built module files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_object.h"

// Holds one module file both as raw bytes and as a parsed object, and answers lookups by name.
// load_module_file fills both and reports a failed read or parse as a test failure. Returned
// pointers and references lead into the object and must not outlive it; an unknown name gives null
// or an empty list.
struct module_file {
  std::string path;
  std::vector<uint8_t> bytes;
  elf_object elf;

  const elf_section *section(const std::string &name) const {
    int i = elf.find_section(name);
    return i < 0 ? nullptr : &elf.sections[size_t(i)];
  }
  const std::vector<elf_reloc> &relocs(const std::string &name) const {
    static const std::vector<elf_reloc> none;
    int i = elf.find_section(name);
    return i < 0 ? none : elf.relocs[size_t(i)];
  }
  const elf_symbol *symbol(const std::string &name) const {
    int i = elf.find_symbol(name);
    return i < 0 ? nullptr : &elf.symbols[size_t(i)];
  }
  std::vector<std::string> strings(const std::string &name) const {
    std::vector<std::string> out;
    const elf_section *s = section(name);
    if (!s) return out;
    size_t start = 0;
    // Each NUL closes a string: the bytes a, NUL, NUL, b give "a" and an empty string, and the
    // unterminated b is dropped.
    for (size_t i = 0; i < s->data.size(); ++i)
      if (s->data[i] == 0) {
        out.emplace_back(reinterpret_cast<const char *>(s->data.data()) + start, i - start);
        start = i + 1;
      }
    return out;
  }
};

inline module_file load_module_file(const std::string &path) {
  module_file m;
  m.path = path;
  EXPECT_TRUE(read_file(path, m.bytes)) << path;
  std::string error;
  EXPECT_TRUE(read_elf_object(m.bytes, m.elf, error)) << path << ": " << error;
  return m;
}

inline std::string module_path(const std::string &name) {
  return std::string(MODULE_DIR) + "/" + name + ".ko";
}
