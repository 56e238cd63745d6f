/*
 * Checks that a critical section is recursive for its owning thread and exclusive between threads,
 * using a fresh section for each test.
 */
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&section_); }
  void TearDown() override { DeleteCriticalSection(&section_); }
  CRITICAL_SECTION section_;
};

TEST_F(CriticalSectionTest, OwnerReentersAndOthersWaitUntilEveryEnterIsLeft) {
  EnterCriticalSection(&section_);
  EnterCriticalSection(&section_);  // must not deadlock
  LeaveCriticalSection(&section_);

  // Still held once: another thread must not get in.
  auto other = std::async(std::launch::async, [this] {
    EnterCriticalSection(&section_);
    LeaveCriticalSection(&section_);
  });
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);

  // This second Leave balances the two Enters and lets the other thread in. It must run before
  // `other` is destroyed, because a future from std::async blocks in its destructor until its task
  // ends.
  LeaveCriticalSection(&section_);
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
}

TEST_F(CriticalSectionTest, NestedHoldsExcludeOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long counter = 0;  // plain on purpose: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section_);
        EnterCriticalSection(&section_);
        // With the read and the write as separate steps, two threads inside at once could both
        // store the same value and lose an increment.
        const long seen = counter;
        counter = seen + 1;
        LeaveCriticalSection(&section_);
        LeaveCriticalSection(&section_);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads of 20000 rounds must give exactly 80000; a lower count means updates were lost.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
