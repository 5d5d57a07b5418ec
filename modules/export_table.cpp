/*
 * Converts export tables between tab-separated text and rows, and computes each row's checksum
 * from its name and kind. Loading reads the whole file and hands it to the parser, which appends
 * to rows without clearing them, so rows before a bad line remain after a failure.
 */
#include "export_table.h"

#include <fstream>
#include <sstream>

namespace {

uint32_t crc32_update(uint32_t crc, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    // The subtraction gives an all-ones mask when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch. The initial value and final inversion are left to
    // the caller, which lets one checksum span several calls.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

bool parse_kind(const std::string &word, export_kind &kind) {
  if (word == "func") return kind = export_kind::function, true;
  if (word == "data") return kind = export_kind::data, true;
  if (word == "layout") return kind = export_kind::layout, true;
  return false;
}

}  // namespace

const char *export_kind_word(export_kind kind) {
  switch (kind) {
    case export_kind::function:
      return "func";
    case export_kind::data:
      return "data";
    case export_kind::layout:
      return "layout";
  }
  return "";
}

uint32_t export_checksum(const std::string &name, export_kind kind) {
  // The NUL keeps name and kind apart: "ab" as a function hashes seven bytes, a, b, NUL, f, u, n,
  // c. The namespace does not enter the checksum.
  uint32_t crc = crc32_update(0xFFFFFFFFu, name.data(), name.size() + 1);  // with its NUL
  const char *word = export_kind_word(kind);
  crc = crc32_update(crc, word, std::char_traits<char>::length(word));
  return ~crc;
}

bool parse_export_table(const std::string &text, std::vector<export_row> &rows, std::string &error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Skipped lines still count, so the number in an error matches the file.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cols(line);
    for (std::string field; std::getline(cols, field, '\t');) fields.push_back(field);
    export_row row;
    if (fields.size() != 3 || fields[0].empty() || fields[1].empty() || !parse_kind(fields[2], row.kind)) {
      error = "line " + std::to_string(number) + ": want name<TAB>namespace-or-'-'<TAB>func|data|layout";
      return false;
    }
    row.name = fields[0];
    row.name_space = fields[1] == "-" ? "" : fields[1];
    row.crc = export_checksum(row.name, row.kind);
    rows.push_back(row);
  }
  return true;
}

bool load_export_table(const std::string &path, std::vector<export_row> &rows, std::string &error) {
  std::ifstream in(path);
  if (!in) return error = "cannot read " + path, false;
  std::stringstream text;
  text << in.rdbuf();
  if (!parse_export_table(text.str(), rows, error)) return error = path + ": " + error, false;
  return true;
}

// An empty namespace is written as "-" because the parser rejects an empty second field.
std::string format_export_row(const export_row &row) {
  return row.name + "\t" + (row.name_space.empty() ? "-" : row.name_space) + "\t" +
         export_kind_word(row.kind) + "\n";
}
