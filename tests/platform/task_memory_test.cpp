/*
 * Exercises CoTaskMemAlloc and CoTaskMemFree together with two test hooks, one counting live
 * blocks and one making a chosen allocation fail. Tests that check the count read it first and
 * compare with that reading, so blocks already held do not disturb them. The injection is shared
 * state between calls: a test that arms it must use it up or turn it off before ending.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace {

TEST(TaskMemoryTest, BlocksAreUsableAndCounted) {
  const LONG before = TacitunePlatformTaskBlocksOutstanding();
  auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(4096));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 4096);
  EXPECT_EQ(block[4095], 0xAB);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before + 1);
  CoTaskMemFree(block);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
}

TEST(TaskMemoryTest, ZeroSizeGivesDistinctFreeableBlocks) {
  const LONG before = TacitunePlatformTaskBlocksOutstanding();
  void* first = CoTaskMemAlloc(0);
  void* second = CoTaskMemAlloc(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  CoTaskMemFree(first);
  CoTaskMemFree(second);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
}

TEST(TaskMemoryTest, FreeingNullDoesNothing) {
  const LONG before = TacitunePlatformTaskBlocksOutstanding();
  CoTaskMemFree(nullptr);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
}

TEST(TaskMemoryTest, NthAllocationFailsOnceThenTheInjectionIsSpent) {
  const LONG before = TacitunePlatformTaskBlocksOutstanding();
  TacitunePlatformFailTaskAllocation(3);
  void* blocks[5];
  for (void*& block : blocks) block = CoTaskMemAlloc(16);
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  EXPECT_NE(blocks[4], nullptr);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before + 4) << "a failed allocation is not counted";
  // blocks[2] is null here, so the loop also relies on freeing null leaving the count alone.
  for (void* block : blocks) CoTaskMemFree(block);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
}

TEST(TaskMemoryTest, ZeroTurnsTheInjectionOff) {
  TacitunePlatformFailTaskAllocation(1);
  // Cancels the failure armed just above, which would otherwise hit the very next allocation.
  TacitunePlatformFailTaskAllocation(0);
  void* block = CoTaskMemAlloc(8);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
}

}  // namespace
