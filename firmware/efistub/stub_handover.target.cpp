// The jump into the kernel body: the block in ESI, nothing else prepared.
#include "stub_entry.h"

void stub_enter_kernel(uint32_t entry, boot_params *block) {
  asm volatile("jmp *%0" : : "r"(entry), "S"(block) : "memory");
  __builtin_unreachable();
}
