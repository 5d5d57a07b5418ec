/*
 * Cuts a parameter list into words and moves one int between its text and the variable behind
 * kp->arg. The splitter judges neither names nor values; the set operation checks the number and
 * writes the variable only once it has passed.
 */
#include "module_params.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/moduleparam.h"

std::vector<module_param_word> split_module_params(const std::string &request) {
  // The body gets the list as a C string: a NUL ends it, and no value holds one.
  const std::string text(request.c_str());
  std::vector<module_param_word> out;
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    // A quote may open in mid-word, and an unclosed one takes in the rest of the text.
    for (; i < text.size() && (quoted || !blank(text[i])); ++i) {
      if (text[i] == '"')
        quoted = !quoted;
      else
        word += text[i];
    }
    // a=b=c gives the name a and the value b=c; a= gives an empty value, not nullopt.
    size_t eq = word.find('=');
    if (eq == std::string::npos)
      out.push_back({word, std::nullopt});
    else
      out.push_back({word.substr(0, eq), word.substr(eq + 1)});
  }
  return out;
}

extern "C" int modhost_param_set_int(const char *value, const kernel_param *kp) {
  // strtol would skip white space that the number does not allow.
  if (!value || !*value || std::isspace(static_cast<unsigned char>(*value))) return -EINVAL;
  char *end;
  // strtol never clears errno, so an earlier ERANGE would refuse a good number.
  errno = 0;
  long v = std::strtol(value, &end, 0);
  if (*end == '\n') ++end;
  if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -EINVAL;
  *static_cast<int *>(kp->arg) = int(v);
  return 0;
}

extern "C" int modhost_param_get_int(char *buffer, const kernel_param *kp) {
  return std::snprintf(buffer, 4096, "%d\n", *static_cast<const int *>(kp->arg));
}

extern "C" const kernel_param_ops modhost_param_ops_int = {0, modhost_param_set_int, modhost_param_get_int,
                                                           nullptr};
