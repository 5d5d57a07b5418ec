// The decompressor's 64 KiB bump heap. Memory comes back only when every
// block handed out has been freed.
// malloc and free carry their C names on the target (see libc_names.h).
#pragma once
#include <stdint.h>

#include "libc_names.h"

constexpr uint32_t decompressor_heap_size = 64 * 1024;

// The heap area, in the zero-initialised data.
extern uint8_t decompressor_heap[decompressor_heap_size];
// Addresses; 0 = no heap set up.
extern uint32_t heap_start;
extern uint32_t heap_end;
extern int32_t heap_live_blocks;
// Next free address; 0 = at the heap start.
extern uint32_t heap_bump;

// Bounds the heap to decompressor_heap at its run-time address.
void heap_setup();

BOOT_LIBC_NAMES_BEGIN

// Null for a size of 2 GiB or more and when the block would reach the heap
// end. The block is 8-byte aligned and not cleared.
void *malloc(uint32_t size);
// The address is not looked at: the last free resets the heap.
void free(void *address);

BOOT_LIBC_NAMES_END
