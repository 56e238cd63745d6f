/*
 * Exercises the task allocator through CoTaskMemAlloc and CoTaskMemFree: counting, zero sizes,
 * injected failures, the guard past a block's end and sizes too large to guard. The counting tests
 * read TacitunePlatformTaskBlocksOutstanding first and compare with that value, so blocks already
 * outstanding do not disturb them. An armed failure injection outlives the call that set it, so a
 * test must use it up or turn it off before it ends.
 */
#include <cstddef>
#include <cstdint>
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
  // Both blocks are still alive here, so equal pointers would mean one shared block that the two
  // frees below release twice.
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
  // Counting starts with the next allocation: 3 lets blocks[0] and blocks[1] through, fails
  // blocks[2] and is then spent.
  TacitunePlatformFailTaskAllocation(3);
  void* blocks[5];
  for (void*& block : blocks) block = CoTaskMemAlloc(16);
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  EXPECT_NE(blocks[4], nullptr);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before + 4) << "a failed allocation is not counted";
  // blocks[2] is null, so this loop also relies on CoTaskMemFree accepting null.
  for (void* block : blocks) CoTaskMemFree(block);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
}

TEST(TaskMemoryTest, ZeroTurnsTheInjectionOff) {
  TacitunePlatformFailTaskAllocation(1);
  // Must come before any allocation, since the 1 above would fail the very next one.
  TacitunePlatformFailTaskAllocation(0);
  void* block = CoTaskMemAlloc(8);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
}

// Every block is guarded past its end: a write there (an allocation one
// element too small) is reported when the block is freed and stops the
// process, in every build; under AddressSanitizer the write itself is.
TEST(TaskMemoryDeathTest, AWritePastTheEndIsCaught) {
  struct Case {
    SIZE_T size;
    SIZE_T past;  // bytes written past the end
  };
  for (const Case& c : {Case{2, 2}, Case{4, 2}, Case{0, 1}, Case{100, 1}, Case{4096, 16}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, " << c.past << " written past them");
    // The overrun happens in a child process, so this one's heap stays intact. The pattern accepts
    // either the guard's message at the free or AddressSanitizer's at the memset.
    EXPECT_DEATH(
        {
          auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(c.size));
          std::memset(block, 0, c.size + c.past);
          CoTaskMemFree(block);
        },
        "written past its end|use-after-poison");
  }
}

TEST(TaskMemoryTest, FillingABlockToItsLastByteRaisesNoAlarm) {
  // Blocks of every small size, filled to their last byte and freed without
  // complaint, and aligned as malloc's are.
  for (SIZE_T size = 0; size <= 64; ++size) {
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
    std::memset(block, 0xAB, size);
    CoTaskMemFree(block);
  }
}

TEST(TaskMemoryTest, ASizeThatCannotBeGuardedIsRefused) {
  const LONG before = TacitunePlatformTaskBlocksOutstanding();
  EXPECT_EQ(CoTaskMemAlloc(SIZE_MAX), nullptr);
  // A size plus its guard can wrap round: with 16 extra bytes, SIZE_MAX - 8 would become 7.
  EXPECT_EQ(CoTaskMemAlloc(SIZE_MAX - 8), nullptr);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
}

}  // namespace
