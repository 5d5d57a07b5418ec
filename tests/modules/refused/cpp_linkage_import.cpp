// Refused by the finisher: an import without extern "C" has a C++ name.
#include "module.h"

int body_helper(int value);

static int __init refused_init(void) { return body_helper(1); }
module_init(refused_init);
