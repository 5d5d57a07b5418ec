// The boot-time source of a 32-bit random value.
#pragma once
#include <stdint.h>

// Mixes the image's version text, the whole block at boot_parameter_ptr,
// RDRAND when present and the time-stamp counter (else the i8254 timer,
// through port_io_hooks). The purpose text is not read.
uint32_t boot_random_long(const char *purpose);
