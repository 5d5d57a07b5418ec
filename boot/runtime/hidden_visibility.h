// Included ahead of every source of the protected-mode part: every symbol,
// declared or defined, is local to the part, so the compiler reaches data
// relative to the code and no GOT entry (with its load-time relocation) is
// left behind.
#pragma GCC visibility push(hidden)
