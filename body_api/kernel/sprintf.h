// Formatted output into and parsing from text buffers.
#pragma once

extern "C" int sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Returns the number of items parsed (0 when none, never negative).
extern "C" int sscanf(const char *buf, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));
