// The "video=efifb:" value: items left to right, the last valid one decides.
#include <gtest/gtest.h>

#include "stub_video_option.h"

namespace {

struct video_case {
  const char *text;
  video_request_record expected;
};

// Starting point of every case, so that untouched fields show.
constexpr video_request_record earlier{video_mode_number, 7, 9, 1, 32};

class VideoOption : public ::testing::TestWithParam<video_case> {};

TEST_P(VideoOption, LeavesTheLastValidItemsRequest) {
  video_request = earlier;
  parse_video_efifb(GetParam().text);
  const video_request_record &want = GetParam().expected;
  EXPECT_EQ(video_request.command, want.command);
  EXPECT_EQ(video_request.mode_or_width, want.mode_or_width);
  EXPECT_EQ(video_request.height, want.height);
  EXPECT_EQ(video_request.pixel_format, want.pixel_format);
  EXPECT_EQ(video_request.depth, want.depth);
}

INSTANTIATE_TEST_SUITE_P(
    Items, VideoOption,
    ::testing::Values(
        // A mode number changes only the command and the number.
        video_case{"mode=3", {1, 3, 9, 1, 32}}, video_case{"mode=0x3", {1, 3, 9, 1, 32}},
        video_case{"mode=010", {1, 8, 9, 1, 32}}, video_case{"mode=", {1, 0, 9, 1, 32}},
        video_case{"mode=3x", earlier},
        // A resolution resets format and depth unless its suffix sets them.
        video_case{"1024x768", {2, 1024, 768, -1, 0}}, video_case{"1024x768-rgb", {2, 1024, 768, 0, 0}},
        video_case{"800x600-bgr", {2, 800, 600, 1, 0}}, video_case{"1024x768-24", {2, 1024, 768, -1, 24}},
        video_case{"1024x768-280", {2, 1024, 768, -1, 24}},   // depth modulo 256
        video_case{"4294968320x768", {2, 1024, 768, -1, 0}},  // low 32 bits
        video_case{"800x600-bgrx", earlier}, video_case{"800x600-", earlier},
        video_case{"800x600-xyz", earlier}, video_case{"800x", earlier}, video_case{"800", earlier},
        video_case{"800x600junk", earlier},
        // Words are whole items.
        video_case{"auto", {3, 7, 9, 1, 32}}, video_case{"list", {4, 7, 9, 1, 32}},
        video_case{"autox", earlier}, video_case{"listing", earlier}, video_case{"", earlier},
        // Order of items.
        video_case{"800x600-bgr,auto", {3, 800, 600, 1, 0}},
        video_case{"800x600-bgr,list", {4, 800, 600, 1, 0}}, video_case{"list,foo", {4, 7, 9, 1, 32}},
        video_case{"foo,,mode=2,", {1, 2, 9, 1, 32}}, video_case{"auto,800x600-bgrx", {3, 7, 9, 1, 32}}));

TEST(VideoOption, LaterOptionsOverrideEarlierOnes) {
  video_request = {};
  parse_video_efifb("list");
  parse_video_efifb("640x480");
  EXPECT_EQ(video_request.command, video_resolution);
  EXPECT_EQ(video_request.mode_or_width, 640u);
}

}  // namespace
