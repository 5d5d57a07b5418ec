#include "heap.h"

alignas(8) uint8_t decompressor_heap[decompressor_heap_size];
uint32_t heap_start;
uint32_t heap_end;
int32_t heap_live_blocks;
uint32_t heap_bump;

void heap_setup() {
  heap_start = reinterpret_cast<uintptr_t>(decompressor_heap);
  heap_end = heap_start + decompressor_heap_size;
}

#if !BOOT_TARGET
namespace boot {
#endif

void *malloc(uint32_t size) {
  if (static_cast<int32_t>(size) < 0) return nullptr;
  uint32_t block = ((heap_bump ? heap_bump : heap_start) + 7) & ~7u;
  uint32_t next = block + size;
  // A refused request leaves the bump pointer where it was; a sum that wraps
  // past 4 GiB is refused like one that reaches the end.
  if (heap_end && (next < block || next >= heap_end)) return nullptr;
  heap_bump = next;
  ++heap_live_blocks;
  return reinterpret_cast<void *>(static_cast<uintptr_t>(block));
}

void free(void *) {
  if (--heap_live_blocks == 0) heap_bump = heap_start;
}

#if !BOOT_TARGET
}  // namespace boot
#endif
