// Module parameters given with a load request: the list's words, and the
// body's operations for int parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct kernel_param;

struct module_param_word {
  std::string name;
  std::optional<std::string> value;  // none: the word has no '='
};

// Splits "a=1 b c=\"x y\"": words end at white space outside double quotes,
// the quotes themselves are dropped, and a word's first '=' ends its name.
// The list ends at its first NUL.
std::vector<module_param_word> split_module_params(const std::string &request);

// The body's int operations: a decimal, 0x hexadecimal or 0 octal number
// with an optional sign and one optional closing line feed; 0 or −EINVAL.
extern "C" int modhost_param_set_int(const char *value, const kernel_param *kp);
extern "C" int modhost_param_get_int(char *buffer, const kernel_param *kp);
