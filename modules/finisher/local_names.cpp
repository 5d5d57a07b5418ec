#include "local_names.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

bool is_mangled(const std::string &symbol) { return symbol.rfind("_Z", 0) == 0; }

std::string plain_local_name(const std::string &symbol) {
  if (!is_mangled(symbol)) return symbol;
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                               std::free);
  if (status != 0 || !text) return symbol;
  std::string name = text.get();

  // Clone suffixes come back as " [clone .suffix]"; keep them C-style.
  std::string clones;
  for (size_t at; (at = name.find(" [clone ")) != std::string::npos;) {
    size_t end = name.find(']', at);
    if (end == std::string::npos) break;
    clones += name.substr(at + 8, end - at - 8);
    name.erase(at, end - at + 1);
  }
  // Drop the parameter list of a function name.
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') ++depth;
      if (name[i] == '(' && --depth == 0) {
        name.erase(i);
        break;
      }
    }
  }
  // Keep the innermost name: statics in functions and anonymous namespaces.
  int depth = 0;
  size_t last = std::string::npos;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '(' || name[i] == '<') ++depth;
    if (name[i] == ')' || name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') last = i + 2;
  }
  if (last != std::string::npos) name.erase(0, last);
  return name + clones;
}
