// "memmap" and "mem" as the load-address choice reads them.
#include <vector>

#include <gtest/gtest.h>

#include "kaslr_fixture.h"

namespace {

// Feeds command lines to read_kaslr_options and checks the global results: load_address_limit, the
// ranges stored from avoid_range row 4 on with their count, and memmap_too_many. The line is
// passed directly as an argument, so the fixture's set_cmdline plays no part. A table covers the
// parsing rules; two further tests cover a line longer than the working copy and a heap too small
// to hold it. Because the results are globals, SetUp has to run before each line is read.
class kaslr_options_test : public kaslr_fixture {};

constexpr uint64_t M = 1 << 20, G = 1 << 30;

struct option_case {
  const char *line;
  uint64_t limit;
  std::vector<mem_range> ranges;  // rows 4 on
  bool too_many;
};

// Ranges are {start, size}, the reverse of the text: 64M$128M becomes {128 MiB, 64 MiB}. The limit
// starts at 512 MiB and only drops, so a later mem=1G leaves 256 MiB standing. A memmap size
// without a start lowers the limit too. A value that gives no size, or a zero mem, ends the
// reading of the whole line, whereas a bad item inside memmap drops just the rest of its list.
const option_case option_cases[] = {
    {"mem=256M", 256 * M, {}, false},
    {"mem=256M mem=1G", 256 * M, {}, false},
    {"mem=1G mem=100M", 100 * M, {}, false},
    {"mem=nopentium", 512 * M, {}, false},
    {"mem mem= memmap", 512 * M, {}, false},
    {"mem=0 memmap=64M$128M mem=64M", 512 * M, {}, false},
    {"mem=lots memmap=64M$128M", 512 * M, {}, false},
    {"memmap=64M$128M", 512 * M, {{128 * M, 64 * M}}, false},
    {"memmap=64M!128M", 512 * M, {{128 * M, 64 * M}}, false},
    {"memmap=64M#128M", 512 * M, {{128 * M, 64 * M}}, false},
    {"memmap=64M@128M", 512 * M, {}, false},
    {"memmap=64M", 64 * M, {}, false},
    {"memmap=64M$0", 64 * M, {}, false},
    {"memmap=1G", 512 * M, {}, false},
    {"memmap=exactmap,64M$128M", 512 * M, {}, false},
    {"memmap=64M$128M,junk,32M$256M", 512 * M, {{128 * M, 64 * M}}, false},
    {"quiet  memmap=1M$16M,100M ro", 100 * M, {{16 * M, 1 * M}}, false},
    {"memmap=1M$16M,2M$32M,3M$48M,4M$64M",
     512 * M,
     {{16 * M, 1 * M}, {32 * M, 2 * M}, {48 * M, 3 * M}, {64 * M, 4 * M}},
     false},
    {"memmap=1M$16M,2M$32M,3M$48M,4M$64M,5M$80M",
     512 * M,
     {{16 * M, 1 * M}, {32 * M, 2 * M}, {48 * M, 3 * M}, {64 * M, 4 * M}},
     true},
    {"memmap=1M$16M memmap=2M$32M memmap=3M$48M memmap=4M$64M memmap=5M$80M",
     512 * M,
     {{16 * M, 1 * M}, {32 * M, 2 * M}, {48 * M, 3 * M}, {64 * M, 4 * M}},
     true},
    // A full table and then only a limit item: still too many.
    {"memmap=1M$16M,2M$32M,3M$48M,4M$64M memmap=100M",
     512 * M,
     {{16 * M, 1 * M}, {32 * M, 2 * M}, {48 * M, 3 * M}, {64 * M, 4 * M}},
     true},
    {"memmap=1M$16M,2M$32M,3M$48M,4M$64M,exactmap",
     512 * M,
     {{16 * M, 1 * M}, {32 * M, 2 * M}, {48 * M, 3 * M}, {64 * M, 4 * M}},
     true},
    {"-- memmap=64M$128M mem=64M", 512 * M, {}, false},
    {"--=x mem=64M", 64 * M, {}, false},
    {"\"memmap=64M$128M\"", 512 * M, {{128 * M, 64 * M}}, false},
    {"memmap=0x4000000$0x8000000 mem=1G", 512 * M, {{128 * M, 64 * M}}, false},
    {"memmap=16E$256M", 512 * M, {{256 * M, ~0ull}}, false},
    {"mem=2G memmap=4G", 512 * M, {}, false},
    {"mem=300M memmap=1G$2G", 300 * M, {{2 * G, 1 * G}}, false},
};

TEST_F(kaslr_options_test, command_lines_to_limits_and_ranges) {
  for (const option_case &c : option_cases) {
    // Every row needs the limit back at 512 MiB and an empty range table, or results of the
    // previous row would leak in.
    SetUp();
    read_kaslr_options(c.line);
    EXPECT_EQ(load_address_limit, c.limit) << c.line;
    // A wrong count ends the test here, since comparing rows that were not filled would say
    // nothing.
    ASSERT_EQ(memmap_range_count, static_cast<int32_t>(c.ranges.size())) << c.line;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(avoid_range[4 + i].start, c.ranges[i].start) << c.line << " row " << 4 + i;
      EXPECT_EQ(avoid_range[4 + i].size, c.ranges[i].size) << c.line << " row " << 4 + i;
    }
    EXPECT_EQ(memmap_too_many, c.too_many) << c.line;
    EXPECT_EQ(heap_live_blocks, 0) << "copy not freed: " << c.line;
  }
}

TEST_F(kaslr_options_test, line_is_read_from_a_copy_of_at_most_2047_bytes) {
  // The copy ends after "mem": its value lies beyond byte 2047.
  std::string line(2043, 'x');
  line += " mem=64M";
  read_kaslr_options(line.c_str());
  EXPECT_EQ(load_address_limit, 512 * M);
  EXPECT_EQ(line.substr(2043), " mem=64M") << "the line itself was written";

  SetUp();
  // 2030 + 8 = 2038 bytes, so the whole option fits in the copy and takes effect.
  line = std::string(2030, 'x') + " mem=64M";
  read_kaslr_options(line.c_str());
  EXPECT_EQ(load_address_limit, 64 * M);
}

TEST_F(kaslr_options_test, no_heap_for_the_copy_is_fatal) {
  // Leaves 8 bytes, while the 13 characters below need 14 with their terminator. This must follow
  // SetUp, which zeroes heap_bump.
  heap_bump = heap_end - 8;
  EXPECT_TRUE(machine_fake::runs_to_halt([] { read_kaslr_options("mem=64M quiet"); }));
  EXPECT_NE(console_text().find("\n\nFailed to allocate space for tmp_cmdline\n\n"), std::string::npos);
}

}  // namespace
