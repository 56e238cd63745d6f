#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/polling.h"

namespace {

using namespace std::chrono_literals;
using tacitune::testing::EventuallyTrue;

// An event handle closed at the end of the test.
class ScopedEvent {
 public:
  ScopedEvent(bool manual_reset, bool initially_set)
      : handle_(CreateEventA(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, nullptr)) {}
  ~ScopedEvent() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct StateCase {
  const char* name;
  bool manual_reset;
  bool initially_set;
  DWORD first_wait;   // zero-time wait right after creation
  DWORD second_wait;  // and again
};

class EventStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(EventStateTest, ZeroTimeWaitsSeeTheStateAndOnlyAutoResetConsumesIt) {
  const StateCase& c = GetParam();
  ScopedEvent event(c.manual_reset, c.initially_set);
  ASSERT_NE(event.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.first_wait);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.second_wait);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventStateTest,
                         ::testing::Values(StateCase{"ManualSet", true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                           StateCase{"ManualClear", true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                           StateCase{"AutoSet", false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                           StateCase{"AutoClear", false, false, WAIT_TIMEOUT, WAIT_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventTest, SetAndResetChangeTheStateOfBothKinds) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual-reset" : "auto-reset");
    ScopedEvent event(manual, false);
    ASSERT_EQ(SetEvent(event.get()), TRUE);
    ASSERT_EQ(SetEvent(event.get()), TRUE);  // setting a set event changes nothing
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_EQ(SetEvent(event.get()), TRUE);
    ASSERT_EQ(ResetEvent(event.get()), TRUE);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  }
}

TEST(EventTest, FiniteWaitTimesOutAfterItsTime) {
  ScopedEvent event(true, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.get(), 30), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(EventTest, FiniteWaitIsReleasedBySetFromAnotherThread) {
  ScopedEvent event(false, false);
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(event.get(), 20000); });
  ASSERT_TRUE(EventuallyTrue([&] { return TacitunePlatformBlockedWaiters(event.get()) == 1; }));
  SetEvent(event.get());
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "the released wait clears an auto-reset event";
}

TEST(EventTest, UnboundedWaitIsReleasedBySet) {
  ScopedEvent event(true, false);
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(event.get(), INFINITE); });
  ASSERT_TRUE(EventuallyTrue([&] { return TacitunePlatformBlockedWaiters(event.get()) == 1; }));
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  SetEvent(event.get());
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
}

// Blocked waiters on one event; each records whether it was released.
class WaiterGroup {
 public:
  WaiterGroup(HANDLE event, int count) {
    for (int i = 0; i < count; ++i) {
      waiters_.push_back(std::async(std::launch::async, [this, event] {
        const DWORD result = WaitForSingleObject(event, 20000);
        if (result == WAIT_OBJECT_0) released_.fetch_add(1);
        return result;
      }));
    }
  }
  int Released() const { return released_.load(); }
  bool AllDone() {
    for (auto& waiter : waiters_) {
      if (waiter.wait_for(10s) != std::future_status::ready) return false;
    }
    return true;
  }

 private:
  std::atomic<int> released_{0};
  std::vector<std::future<DWORD>> waiters_;
};

TEST(EventTest, AutoResetReleasesExactlyOneWaiterPerSet) {
  constexpr int kWaiters = 3;
  ScopedEvent event(false, false);
  WaiterGroup group(event.get(), kWaiters);
  ASSERT_TRUE(EventuallyTrue([&] { return TacitunePlatformBlockedWaiters(event.get()) == kWaiters; }));

  for (int set = 1; set <= kWaiters; ++set) {
    SetEvent(event.get());
    ASSERT_TRUE(EventuallyTrue([&] { return group.Released() == set; })) << "after set " << set;
    // The others must stay blocked, and the event must be clear again.
    ASSERT_TRUE(EventuallyTrue([&] { return TacitunePlatformBlockedWaiters(event.get()) == kWaiters - set; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(group.Released(), set);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  }
  EXPECT_TRUE(group.AllDone());
}

TEST(EventTest, ManualResetReleasesEveryWaiterEvenIfResetAtOnce) {
  constexpr int kWaiters = 4;
  ScopedEvent event(true, false);
  WaiterGroup group(event.get(), kWaiters);
  ASSERT_TRUE(EventuallyTrue([&] { return TacitunePlatformBlockedWaiters(event.get()) == kWaiters; }));
  SetEvent(event.get());
  ResetEvent(event.get());
  ASSERT_TRUE(group.AllDone());
  EXPECT_EQ(group.Released(), kWaiters);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

// Many setters and pollers at once: an auto-reset event never grants more
// waits than it was set, and with a set per round nothing is lost.
TEST(EventTest, AutoResetGrantsNoMoreWaitsThanSets) {
  ScopedEvent event(false, false);
  constexpr int kRounds = 500;
  std::atomic<int> granted{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 3; ++i) {
    pollers.emplace_back([&, i] {
      while (!stop.load()) {
        if (WaitForSingleObject(event.get(), i == 0 ? 0 : 1) == WAIT_OBJECT_0) granted.fetch_add(1);
      }
    });
  }
  int sets = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Wait until the previous set was taken, so each set is one grant.
    ASSERT_TRUE(EventuallyTrue([&] { return granted.load() == sets; }));
    SetEvent(event.get());
    ++sets;
  }
  ASSERT_TRUE(EventuallyTrue([&] { return granted.load() == sets; }));
  stop.store(true);
  for (auto& poller : pollers) poller.join();
  EXPECT_EQ(granted.load(), sets);
}

}  // namespace

// The command channel's pattern: a manual-reset request that the worker
// waits for with short timeouts and resets once it has answered, and an
// auto-reset reply. A Set that found the worker registered must not release
// it again after the Reset, when it waits for the next request: such a
// stale release would answer one request twice.
TEST(EventTest, ManualResetSetNeverReleasesAWaitThatStartedAfterTheReset) {
  // The client sets at scattered points of the worker's 1 ms waits, so some
  // Sets land just as a wait times out and retakes the event's lock.
  constexpr int kRounds = 3000;
  HANDLE request = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE reply = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(request, nullptr);
  ASSERT_NE(reply, nullptr);
  std::atomic<int> sets{0};
  std::atomic<int> stale_releases{0};
  std::atomic<bool> stop{false};
  auto worker = std::async(std::launch::async, [&] {
    int answered = 0;
    while (!stop.load()) {
      if (WaitForSingleObject(request, 1) != WAIT_OBJECT_0) continue;
      if (sets.load() == answered) {
        stale_releases.fetch_add(1);
        break;
      }
      ++answered;
      ResetEvent(request);
      SetEvent(reply);
    }
  });
  int replies = 0;
  for (int round = 0; round < kRounds && stale_releases.load() == 0; ++round) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 7919) % 1100);
    while (std::chrono::steady_clock::now() < until) {
    }
    sets.fetch_add(1);
    SetEvent(request);
    if (WaitForSingleObject(reply, 10'000) != WAIT_OBJECT_0) break;
    ++replies;
  }
  stop.store(true);
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stale_releases.load(), 0);
  EXPECT_EQ(replies, kRounds);
  CloseHandle(reply);
  CloseHandle(request);
}
