// What the static zlib expects of its surroundings in the protected-mode
// part. Its default allocators come from here rather than from the library's
// own zutil object, whose message table would bring absolute relocations in;
// the unpacking hands the inflater its own hooks, so these see no use in
// practice but satisfy the link on the same heap.
#include <zlib.h>

#include "console.h"
#include "heap.h"

extern "C" {

voidpf zcalloc(voidpf, unsigned items, unsigned size) {
  uint64_t bytes = static_cast<uint64_t>(items) * size;
  return bytes > UINT32_MAX ? nullptr : malloc(static_cast<uint32_t>(bytes));
}

void zcfree(voidpf, voidpf address) { free(address); }

// The library is built with the stack protector; its canary is read through
// GS, which is flat on every road.
[[noreturn]] void __stack_chk_fail_local() { fatal_error("Stack smashed inside the inflater"); }
}
