// The text the module host's tool prints for a load result.
#pragma once

#include <string>

// "loaded" for 0; otherwise the number, its error name and a short reason,
// e.g. "-129 EKEYREJECTED: the signature does not verify ...".
std::string load_result_text(int result);
