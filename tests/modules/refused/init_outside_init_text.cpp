// Refused by the finisher: the init function lacks __init.
#include "module.h"

static int refused_init(void) { return 0; }
module_init(refused_init);
