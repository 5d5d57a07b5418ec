// What the finisher knows of one module while it builds the file: the
// command line, the compiled object, the file under construction and what
// one step hands to the next.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "elf_object.h"
#include "export_table.h"
#include "module_file_writer.h"

struct finish_options {
  std::string name, object, source, body_exports, output, exports_out;
  std::vector<std::pair<std::string, std::string>> siblings;
  std::map<std::string, uint32_t> section_aligns;  // the module's exceptions to the format
};

struct finish_failure {
  std::string message;
};

[[noreturn]] inline void fail(const std::string &message) { throw finish_failure{message}; }

// The largest alignment a module section may have, given or asked for.
constexpr uint32_t max_section_align = 4096;

// Number at the end of a skeleton record's name: its place in the source.
inline long source_number(const std::string &plain, const std::string &prefix) {
  if (plain.rfind(prefix, 0) != 0) return -1;
  return std::strtol(plain.c_str() + prefix.size(), nullptr, 10);
}

// Where an input section's bytes went.
struct placement {
  std::string section;  // empty: not copied
  uint32_t offset = 0;
};

struct export_item {
  std::string name;
  std::string name_space;
  int symbol;
  export_kind kind;
  uint32_t crc;
};

struct import_item {
  std::string name;
  uint32_t crc;
};

struct finish_state {
  explicit finish_state(const finish_options &options) : opt(options) {}

  const finish_options &opt;
  elf_object obj;
  std::vector<uint8_t> object_bytes;
  module_under_construction out;
  std::vector<placement> where;  // per input section
  std::vector<int> sym_map;      // input symbol -> output symbol, -1: none
  std::vector<std::string> imports;
  std::vector<export_item> exports;
  std::vector<import_item> versions;
  std::string depends;
  std::optional<int> init_symbol, exit_symbol;
  bool rodata_strings_only = true;
  long init_text_place = -1, exit_text_place = -1;  // source places of the first pieces
  int next_unique = 0;

  int unique_number() { return next_unique++; }
};
