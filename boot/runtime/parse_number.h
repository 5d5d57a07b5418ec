// Number parsing of the command-line library.
#pragma once
#include <stdint.h>

// Base 0 picks 16 ("0x" before a hex digit), 8 (leading 0) or 10. Wraps
// modulo 2^64; *end (when given) gets the first byte not consumed.
uint64_t parse_ull(const char *text, char **end, unsigned base);
// A number with an optional K, M, G, T, P or E suffix; all ones when the
// suffix would shift set bits out.
uint64_t parse_size(const char *text, char **end);
