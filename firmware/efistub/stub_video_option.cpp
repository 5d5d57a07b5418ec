/*
 * Walks the comma-separated text once, picks a parser by how each item starts, and stores the
 * result in the shared video_request. Numeric items are parsed into locals and stored only once
 * the whole item has matched, so a malformed one leaves the earlier request standing.
 */
#include "stub_video_option.h"

#include "boot_string.h"
#include "parse_number.h"

video_request_record video_request;

bool string_starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_item(const char *p) { return *p == ',' || *p == '\0'; }

void parse_mode_item(const char *item) {
  char *end;
  // Base 0 lets the prefix choose: "mode=0x10" and "mode=16" both give 16.
  uint64_t mode = parse_ull(item + 5, &end, 0);
  if (!ends_item(end)) return;
  video_request.command = video_mode_number;
  video_request.mode_or_width = static_cast<uint32_t>(mode);
}

// WxH[-rgb|-bgr|-D]
void parse_resolution_item(const char *item) {
  char *end;
  uint64_t width = parse_ull(item, &end, 10);
  // end[1] is read only behind an 'x', so never past the NUL; "1024x" is refused here.
  if (end[0] != 'x' || !is_decimal_digit(end[1])) return;
  uint64_t height = parse_ull(end + 1, &end, 10);
  int32_t format = -1;
  uint8_t depth = 0;
  if (*end == '-') {
    ++end;
    if (string_starts_with(end, "rgb")) {
      format = 0;
      end += 3;
    } else if (string_starts_with(end, "bgr")) {
      format = 1;
      end += 3;
    } else if (is_decimal_digit(*end)) {
      // "1920x1080-32" arrives here and ends with depth 32 and format still -1.
      depth = static_cast<uint8_t>(parse_ull(end, &end, 10));
    } else {
      return;
    }
  }
  // Trailing text voids the item: "800x600-rgba" stops at 'a'.
  if (!ends_item(end)) return;
  video_request.command = video_resolution;
  video_request.mode_or_width = static_cast<uint32_t>(width);
  video_request.height = static_cast<uint32_t>(height);
  video_request.pixel_format = format;
  video_request.depth = depth;
}

bool is_word_item(const char *item, const char *word) {
  return string_starts_with(item, word) && ends_item(item + strlen(word));
}

}  // namespace

void parse_video_efifb(const char *text) {
  const char *item = text;
  while (*item) {
    if (string_starts_with(item, "mode="))
      parse_mode_item(item);
    else if (is_decimal_digit(*item))
      parse_resolution_item(item);
    else if (is_word_item(item, "auto"))
      video_request.command = video_largest;
    else if (is_word_item(item, "list"))
      video_request.command = video_list_modes;
    // A valid item ends at the comma too, so both kinds move on alike.
    while (*item && *item != ',') ++item;
    // Stepping over the comma guarantees progress on empty items such as ",,"; at the NUL item
    // stays put and the outer loop ends.
    if (*item == ',') ++item;
  }
}
