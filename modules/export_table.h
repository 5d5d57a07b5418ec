// Tables of exported services (the kernel body's, and one per exporting
// module) and the rule that gives every export its version checksum. The
// finisher writes importers' checksums from them; the module host resolves
// and checks imports against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class export_kind { function, data, layout };

struct export_row {
  std::string name;
  std::string name_space;  // empty: none
  export_kind kind;
  uint32_t crc;
};

// The checksum an exporter publishes: CRC-32 (reflected, 0xEDB88320) over
// the name, a NUL and the kind word ("func", "data" or "layout").
uint32_t export_checksum(const std::string &name, export_kind kind);

const char *export_kind_word(export_kind kind);

// Parses a table (format in body_api/body_exports.tsv). Returns
// false and sets error (with the line number) on a malformed line.
bool parse_export_table(const std::string &text, std::vector<export_row> &rows, std::string &error);
bool load_export_table(const std::string &path, std::vector<export_row> &rows, std::string &error);

// One table line, as parse_export_table reads it back.
std::string format_export_row(const export_row &row);
