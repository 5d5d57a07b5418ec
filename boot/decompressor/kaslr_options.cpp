// The command-line options that shape the load-address choice: "memmap"
// reserves ranges or lowers the limit, "mem" lowers the limit.
#include "boot_string.h"
#include "console.h"
#include "heap.h"
#include "kaslr_state.h"
#include "params.h"
#include "parse_number.h"

namespace {

// False when the item ends the option's items.
bool read_memmap_item(const char *item) {
  if (!strncmp(item, "exactmap", 8)) return false;
  char *end;
  uint64_t size = parse_size(item, &end);
  if (end == item) return false;
  switch (*end) {
    case '#':
    case '$':
    case '!':
      if (uint64_t start = parse_size(end + 1, nullptr)) {
        avoid_range[avoid_memmap_first_row + memmap_range_count++] = {start, size};
        return true;
      }
      break;  // no start: an upper limit, as below
    case '@':
      return true;
  }
  if (size && size < load_address_limit) load_address_limit = size;
  return true;
}

void read_memmap_option(char *items) {
  // A full table switches randomisation off rather than dropping ranges.
  if (memmap_range_count == memmap_range_max) {
    memmap_too_many = 1;
    return;
  }
  for (char *item = items; item;) {
    char *next = strchr(item, ',');
    if (next) *next++ = '\0';
    bool go_on = read_memmap_item(item);
    if ((next || !go_on) && memmap_range_count == memmap_range_max) {
      memmap_too_many = 1;
      return;
    }
    if (!go_on) return;
    item = next;
  }
}

// False when the reading of all further options stops.
bool read_mem_option(const char *value) {
  if (!strcmp(value, "nopentium")) return true;
  uint64_t size = parse_size(value, nullptr);
  if (!size) return false;
  if (size < load_address_limit) load_address_limit = size;
  return true;
}

}  // namespace

void read_kaslr_options(const char *line) {
  uint32_t length = strnlen(line, kaslr_cmdline_bound);
  char *tmp_cmdline = static_cast<char *>(malloc(length + 1));
  if (!tmp_cmdline) fatal_error("Failed to allocate space for tmp_cmdline");
  memcpy(tmp_cmdline, line, length);
  tmp_cmdline[length] = '\0';

  char *rest = skip_blanks(tmp_cmdline);
  while (*rest) {
    char *param, *value;
    rest = next_param(rest, &param, &value);
    if (!value) {
      if (!strcmp(param, "--")) break;
      continue;
    }
    if (!strcmp(param, "memmap"))
      read_memmap_option(value);
    else if (!strcmp(param, "mem") && !read_mem_option(value))
      break;
  }
  free(tmp_cmdline);
}
