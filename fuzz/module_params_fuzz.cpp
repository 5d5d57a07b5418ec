// The parameter list of a load request: the loader's split into name and
// value words, and the int operations on each value, against references
// written from the rules alone. The input is the list as given.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel/moduleparam.h"
#include "module_params.h"

#include "fuzz_support.h"

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The list is a C string. A word is every character from one non-blank up
// to the next blank that stands outside double quotes; quotes are not part
// of it.
std::vector<module_param_word> reference_split(const std::string &text) {
  std::vector<std::string> words;
  bool in_word = false, quoted = false;
  for (char c : text) {
    if (c == '\0') break;
    if (!quoted && blank(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) words.emplace_back();
    in_word = true;
    if (c == '"')
      quoted = !quoted;
    else
      words.back() += c;
  }
  std::vector<module_param_word> out;
  for (const std::string &w : words) {
    const size_t eq = w.find('=');
    if (eq == std::string::npos)
      out.push_back({w, std::nullopt});
    else
      out.push_back({w.substr(0, eq), w.substr(eq + 1)});
  }
  return out;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// [sign] (0x hex | 0 octal | decimal) [line feed], nothing else, and the
// number inside int.
std::optional<int> reference_int(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int base = 10;
  if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  } else if (at < text.size() && text[at] == '0') {
    base = 8;
  }
  if (at >= text.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const int d = digit_value(text[at]);
    if (d >= base) return std::nullopt;
    magnitude = magnitude * base + d;
    if (magnitude > int64_t(INT_MAX) + 1) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT_MAX) return std::nullopt;
  return int(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::vector<module_param_word> words = split_module_params(text);
  const std::vector<module_param_word> expected = reference_split(text);
  FUZZ_CHECK(words.size() == expected.size());
  for (size_t i = 0; i < words.size(); ++i) {
    FUZZ_CHECK(words[i].name == expected[i].name && words[i].value == expected[i].value);
    if (!words[i].value) continue;
    int parsed = 0x5A5A5A5A;
    const kernel_param param{nullptr, nullptr, nullptr, 0, -1, 0, &parsed};
    const int err = modhost_param_set_int(words[i].value->c_str(), &param);
    const std::optional<int> want = reference_int(*words[i].value);
    FUZZ_CHECK(err == (want ? 0 : -EINVAL));
    FUZZ_CHECK(want ? parsed == *want : parsed == 0x5A5A5A5A);
  }
  return 0;
}
