// Names of the module's local symbols as the file shows them: C++ sources
// leave mangled names that must not reach the module file.
#pragma once

#include <string>

// "_ZL8fix_initv" -> "fix_init"; "_ZZ3fooE5count" -> "count";
// "_ZL3barv.constprop.0" -> "bar.constprop.0"; plain names are kept.
std::string plain_local_name(const std::string &symbol);

bool is_mangled(const std::string &symbol);
