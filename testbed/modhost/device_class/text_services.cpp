// The body's text routines: formatting into and parsing from buffers, and
// the bounded string measure and copy.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" int modhost_sprintf(char *buf, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = std::vsprintf(buf, fmt, args);
  va_end(args);
  return n;
}

// The body counts parsed items: input that ends early gives 0, not EOF.
extern "C" int modhost_sscanf(const char *buf, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = std::vsscanf(buf, fmt, args);
  va_end(args);
  return n < 0 ? 0 : n;
}

extern "C" int modhost_sized_strscpy(char *dest, const char *src, size_t count) {
  if (count == 0) return -E2BIG;
  size_t len = strnlen(src, count);
  if (len == count) {
    std::memcpy(dest, src, count - 1);
    dest[count - 1] = '\0';
    return -E2BIG;
  }
  std::memcpy(dest, src, len + 1);
  return int(len);
}

extern "C" size_t modhost_strnlen(const char *s, size_t max) { return strnlen(s, max); }
