// The "video=efifb:" request of the kernel command line, read by the
// option parser and carried out by the graphics step.
#pragma once
#include <stdint.h>

enum video_command : uint32_t {
  video_keep_mode = 0,
  video_mode_number = 1,
  video_resolution = 2,
  video_largest = 3,
  video_list_modes = 4,
};

struct video_request_record {
  uint32_t command;
  uint32_t mode_or_width;  // mode number (command 1) or width (command 2)
  uint32_t height;
  int32_t pixel_format;  // -1: any
  uint8_t depth;         // 0: any
};

extern video_request_record video_request;

// Items after "efifb:", comma-separated; the last valid item decides.
void parse_video_efifb(const char *text);

bool string_starts_with(const char *text, const char *prefix);
