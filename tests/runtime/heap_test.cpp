// The decompressor's bump heap. malloc never touches the memory it hands
// out, so bounds can be set to any addresses.
#include <gtest/gtest.h>

#include "heap.h"

namespace {

uint32_t address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

class Heap : public testing::Test {
 protected:
  void SetUp() override { bounds(0x100004, 0x100004 + 0x1000); }
  void TearDown() override { bounds(0, 0); }
  static void bounds(uint32_t start, uint32_t end) {
    heap_start = start;
    heap_end = end;
    heap_bump = 0;
    heap_live_blocks = 0;
  }
};

TEST_F(Heap, BlocksAreEightByteAlignedAndCountedEvenWhenEmpty) {
  EXPECT_EQ(address(boot::malloc(0)), 0x100008u);
  EXPECT_EQ(heap_live_blocks, 1);
  EXPECT_EQ(address(boot::malloc(3)), 0x100008u);  // a zero-sized block takes no room
  EXPECT_EQ(address(boot::malloc(1)), 0x100010u);
  EXPECT_EQ(heap_live_blocks, 3);
}

TEST_F(Heap, RequestEndingAtTheHeapEndIsRefused) {
  // From 0x100008 the end lies 0xFFC bytes on.
  EXPECT_EQ(boot::malloc(0xFFC), nullptr);
  EXPECT_EQ(heap_live_blocks, 0);
  void *last = boot::malloc(0xFFB);
  EXPECT_EQ(address(last), 0x100008u);
  EXPECT_EQ(boot::malloc(0), nullptr);
}

TEST_F(Heap, SizesOfTwoGiBAndMoreAndWrappingSumsAreRefused) {
  EXPECT_EQ(boot::malloc(0x80000000), nullptr);
  bounds(0xFFFF0000, 0xFFFFFFF0);
  // 0xFFFF0000 + 0x7FFFFFFF wraps below the end.
  EXPECT_EQ(boot::malloc(0x7FFFFFFF), nullptr);
  EXPECT_EQ(heap_live_blocks, 0);
  EXPECT_EQ(address(boot::malloc(16)), 0xFFFF0000u);
}

TEST_F(Heap, MemoryReturnsOnlyWithTheLastFree) {
  void *a = boot::malloc(0x100);
  void *b = boot::malloc(0x100);
  boot::free(a);
  // The address is not looked at: one block is still live, nothing returns.
  EXPECT_EQ(address(boot::malloc(8)), address(b) + 0x100);
  boot::free(b);
  boot::free(b);
  EXPECT_EQ(heap_live_blocks, 0);
  EXPECT_EQ(address(boot::malloc(8)), 0x100008u);
}

TEST_F(Heap, SetupBoundsTheHeapToItsArea) {
  heap_setup();
  EXPECT_EQ(heap_start, address(decompressor_heap));
  EXPECT_EQ(heap_end, heap_start + 64 * 1024);
  EXPECT_EQ(boot::malloc(64 * 1024), nullptr);
  EXPECT_NE(boot::malloc(64 * 1024 - 1), nullptr);
}

}  // namespace
