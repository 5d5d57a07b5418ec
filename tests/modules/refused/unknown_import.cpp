// Refused by the finisher: no exporter publishes the import.
#include "module.h"

extern "C" int no_such_service(void);

static int __init refused_init(void) { return no_such_service(); }
module_init(refused_init);
