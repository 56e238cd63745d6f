// RefCount: the one starting convention (0, the creator takes the first
// reference), the new count from each step, and the stable count after the
// drop that reaches 0.
#include "kit/ref_count.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tacitune {
namespace {

TEST(RefCountTest, StartsAtZeroAndAnswersTheNewCount) {
  RefCount count;
  EXPECT_EQ(count.Current(), 0);
  EXPECT_EQ(count.Add(), 1);
  EXPECT_EQ(count.Add(), 2);
  EXPECT_EQ(count.Drop(), 1);
  EXPECT_EQ(count.Current(), 1);
}

TEST(RefCountTest, TheDropToZeroLeavesOneSoPairedStepsNeverReachZeroAgain) {
  RefCount count;
  count.Add();
  EXPECT_EQ(count.Drop(), 0);
  EXPECT_EQ(count.Current(), 1);
  // A destructor's pair: up and back down, never 0 a second time.
  EXPECT_EQ(count.Add(), 2);
  EXPECT_EQ(count.Drop(), 1);
}

TEST(RefCountTest, ExactlyOneOfManyConcurrentDropsReachesZero) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10000;
  RefCount count;
  for (int i = 0; i < kThreads * kEach; ++i) count.Add();
  std::vector<int> zeros(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (count.Drop() == 0) ++zeros[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (int z : zeros) total += z;
  EXPECT_EQ(total, 1);
}

}  // namespace
}  // namespace tacitune
