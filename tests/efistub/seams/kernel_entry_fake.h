// The jump into the kernel body, caught: stub_enter_kernel throws this.
#pragma once
#include <stdint.h>

#include "boot_params.h"

struct kernel_entered {
  uint32_t entry;
  boot_params *block;
};
