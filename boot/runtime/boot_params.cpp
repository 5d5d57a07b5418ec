// The block in use.
#include "boot_params.h"

boot_params *boot_parameter_ptr;
