// The kernel log: messages with their level, kept for tests to read.
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "host_internal.h"
#include "modhost.h"

namespace {

// Collects messages as records of level and text, under log_lock. Module messages pass through
// host_vlog, which strips the level prefix, formats the rest and hands it to append; host_log
// skips the prefix step and always ends its line. Formatting happens before the lock is taken, so
// the lock covers only the echo and the record list.
std::mutex log_lock;
std::vector<log_record> records;
bool echo;
std::function<void(const char *)> before_format;

// A message may start with SOH and a level digit ('c': continue the line).
int take_level(const char *&fmt, bool &cont) {
  int level = 4;
  cont = false;
  // Prefixes may be stacked, and the last digit wins: SOH 6 followed by SOH c gives level 6 with
  // cont set. The test of fmt[1] keeps a lone SOH at the end from moving the pointer past the
  // terminator.
  while (fmt[0] == '\001' && fmt[1]) {
    if (fmt[1] >= '0' && fmt[1] <= '7')
      level = fmt[1] - '0';
    else if (fmt[1] == 'c')
      cont = true;
    fmt += 2;
  }
  return level;
}

void append(int level, bool cont, std::string text) {
  std::lock_guard<std::mutex> hold(log_lock);
  if (echo) std::fprintf(stderr, "<%d>%s", level, text.c_str());
  // A continuation joins the last record only while that line is still open, and then takes on its
  // level; otherwise it becomes a record of its own.
  if (cont && !records.empty() && (records.back().text.empty() || records.back().text.back() != '\n'))
    records.back().text += text;
  else
    records.push_back({level, std::move(text)});
}

std::string format(const char *fmt, va_list args) {
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // real one.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;
  std::string text(size_t(n), '\0');
  // The size counts the terminator, which lands on the string's own: "%d" with 42 measures 2 and
  // passes 3.
  std::vsnprintf(text.data(), size_t(n) + 1, fmt, args);
  return text;
}

}  // namespace

void host_vlog(int level, const char *prefix, const char *fmt, va_list args) {
  bool cont;
  // Runs even when the caller fixes the level, since it also moves fmt past the prefix and finds
  // the continuation mark. A negative level means the message's own is used.
  int given = take_level(fmt, cont);
  if (level < 0) level = given;
  append(level, cont, prefix + format(fmt, args));
}

void host_log(int level, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format(fmt, args);
  va_end(args);
  // The loader's messages are whole lines.
  if (text.empty() || text.back() != '\n') text += '\n';
  append(level, false, std::move(text));
}

extern "C" int modhost_printk(const char *fmt, ...) {
  // Called without log_lock held, so the hook may read the log.
  if (before_format) before_format(fmt);
  va_list args;
  va_start(args, fmt);
  host_vlog(-1, "", fmt, args);
  va_end(args);
  return 0;
}

extern "C" void modhost_dynamic_pr_debug(const void *, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The fixed 7 overrides any level in the format.
  host_vlog(7, "", fmt, args);
  va_end(args);
}

std::vector<log_record> modhost_log() {
  std::lock_guard<std::mutex> hold(log_lock);
  return records;
}

void modhost_log_clear() {
  std::lock_guard<std::mutex> hold(log_lock);
  records.clear();
}

bool modhost_log_contains(const std::string &text) {
  std::lock_guard<std::mutex> hold(log_lock);
  for (const log_record &r : records)
    if (r.text.find(text) != std::string::npos) return true;
  return false;
}

void modhost_log_echo(bool on) { echo = on; }

void modhost_log_before_format(std::function<void(const char *fmt)> hook) { before_format = std::move(hook); }
