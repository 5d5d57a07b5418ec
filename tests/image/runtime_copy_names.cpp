// The image's zlib copies through the boot runtime's memcpy, which copies
// forward whenever the destination lies below the source; inflating in
// place relies on that once the output comes close behind the input. The
// host C library leaves such an overlapping memcpy undefined (and some
// copy the end of a block first), so this program takes the runtime's
// routine under the C name: its zlib then copies as the image's does.
#include "boot_string.h"

extern "C" void *memcpy(void *dst, const void *src, size_t n) { return boot::memmove(dst, src, n); }
