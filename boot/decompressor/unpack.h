// Unpacking of the kernel body: inflate the payload into the output area,
// place the ELF segments, apply the relocation list.
#pragma once
#include <stdint.h>

// Receives the text of a recoverable failure; may return.
typedef void (*unpack_error_fn)(const char *message);

constexpr uint32_t unpack_failed = 0xFFFFFFFF;

// Returns the entry's offset from the physical link base, or unpack_failed
// after reporting through error. ELF and relocation faults stop the machine
// through fatal_error whatever error is. The area from output on must hold
// the larger of the inflated length and the body's footprint. The virtual
// offset plays no part: the body is relocated by the physical displacement.
uint32_t unpack_kernel(uint32_t output, uint32_t virt_offset, unpack_error_fn error);
