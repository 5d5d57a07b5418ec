// The body's crypto layer as tests drive it: registered compression
// algorithms found by name as users find them.
#pragma once

#include <string>

#include "crypto/scomp.h"

// The algorithm whose name or driver name is the text; of several with
// that name the highest priority. Null when none is registered.
scomp_alg *crypto_host_find_scomp(const std::string &name);
size_t crypto_host_scomp_count();
void crypto_host_reset();
