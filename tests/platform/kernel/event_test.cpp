#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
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

// Several waiters blocked on one event, then a burst of Sets and Resets with
// nothing in between: how many are released, and what the event is left at.
// An auto-reset event gives one waiter per Set while waiters are blocked
// and stays set only for a Set that found none; a manual-reset event
// releases every waiter blocked when it is set, whatever follows.
enum class Op { kSet, kReset };

struct BurstCase {
  const char* name;
  bool manual_reset;
  int waiters;
  std::vector<Op> ops;
  int released;
  bool left_set;
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class EventBurstTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(EventBurstTest, ReleasesAsThePlatformDoes) {
  const BurstCase& c = GetParam();
  ScopedEvent event(c.manual_reset, false);
  std::atomic<int> released{0};
  std::vector<std::future<DWORD>> waiters;
  for (int i = 0; i < c.waiters; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      const DWORD result = WaitForSingleObject(event.get(), 20000);
      if (result == WAIT_OBJECT_0) released.fetch_add(1);
      return result;
    }));
  }
  ASSERT_TRUE(EventuallyTrue([&] { return TacitunePlatformBlockedWaiters(event.get()) == c.waiters; }));
  for (Op op : c.ops) {
    ASSERT_TRUE(op == Op::kSet ? SetEvent(event.get()) : ResetEvent(event.get()));
  }
  // Settled: the released ones have left, the others are still queued.
  EXPECT_TRUE(EventuallyTrue([&] {
    return released.load() == c.released && TacitunePlatformBlockedWaiters(event.get()) == c.waiters - c.released;
  })) << released.load()
      << " released, " << TacitunePlatformBlockedWaiters(event.get()) << " blocked";
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.left_set ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
  if (!c.manual_reset) {
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "taken once";
  }

  // Let the rest go: one Set each for an auto-reset event, one for all.
  const int rest = c.waiters - released.load();
  for (int i = 0; i < (c.manual_reset ? 1 : rest); ++i) SetEvent(event.get());
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventBurstTest,
    ::testing::Values(
        BurstCase{"AutoTwoWaitersTwoSets", false, 2, {Op::kSet, Op::kSet}, 2, false},
        BurstCase{"AutoThreeWaitersTwoSets", false, 3, {Op::kSet, Op::kSet}, 2, false},
        BurstCase{"AutoFourWaitersFourSets", false, 4, {Op::kSet, Op::kSet, Op::kSet, Op::kSet}, 4, false},
        BurstCase{"AutoTwoWaitersThreeSets", false, 2, {Op::kSet, Op::kSet, Op::kSet}, 2, true},
        BurstCase{"AutoTwoWaitersFourSetsStaySetOnce", false, 2, {Op::kSet, Op::kSet, Op::kSet, Op::kSet}, 2, true},
        BurstCase{"AutoSetThenResetKeepsTheRelease", false, 1, {Op::kSet, Op::kReset}, 1, false},
        BurstCase{"AutoNoWaiterTwoSets", false, 0, {Op::kSet, Op::kSet}, 0, true},
        BurstCase{"AutoResetThenSet", false, 2, {Op::kReset, Op::kSet}, 1, false},
        BurstCase{"ManualSetReleasesAll", true, 3, {Op::kSet}, 3, true},
        BurstCase{"ManualSetThenReset", true, 3, {Op::kSet, Op::kReset}, 3, false},
        BurstCase{"ManualSetSetReset", true, 2, {Op::kSet, Op::kSet, Op::kReset}, 2, false},
        BurstCase{"ManualResetThenSets", true, 2, {Op::kReset, Op::kSet, Op::kSet}, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Timed waits that keep timing out while Sets arrive at scattered moments:
// each Set is granted to exactly one wait, so the count of successful waits
// follows the count of Sets round by round. A Set handed to a wait that
// times out at that instant must not be lost, nor granted twice.
struct RaceCase {
  const char* name;
  bool manual_reset;            // the waiter that succeeds resets it
  std::vector<DWORD> timeouts;  // one waiter per entry
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class EventTimeoutRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(EventTimeoutRaceTest, NoSetIsLostOrGrantedTwice) {
  const RaceCase& c = GetParam();
  constexpr int kRounds = 1500;
  ScopedEvent event(c.manual_reset, false);
  std::atomic<int> granted{0};
  std::atomic<bool> stop{false};
  std::mutex reset_lock;  // a manual event's grant is its Reset
  std::vector<std::thread> waiters;
  for (DWORD timeout : c.timeouts) {
    waiters.emplace_back([&, timeout] {
      while (!stop.load()) {
        if (WaitForSingleObject(event.get(), timeout) != WAIT_OBJECT_0) continue;
        if (!c.manual_reset) {
          granted.fetch_add(1);
          continue;
        }
        std::lock_guard<std::mutex> lock(reset_lock);
        if (WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0) {
          ResetEvent(event.get());
          granted.fetch_add(1);
        }
      }
    });
  }
  int sets = 0;
  bool in_step = true;
  for (int round = 0; round < kRounds && in_step; ++round) {
    // Scattered over the waiters' 1 ms waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 7919) % 1300);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(SetEvent(event.get()));
    ++sets;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (granted.load() < sets && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    in_step = granted.load() == sets;
  }
  stop.store(true);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(granted.load(), sets) << "after " << sets << " sets";
  EXPECT_EQ(sets, kRounds);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventTimeoutRaceTest,
                         ::testing::Values(RaceCase{"AutoOneWaiter", false, {1}},
                                           RaceCase{"AutoThreeWaiters", false, {1, 1, 1}},
                                           RaceCase{"AutoPollerAndWaiters", false, {0, 1, 2}},
                                           RaceCase{"ManualTwoWaiters", true, {1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The uncontended path of a worker's round trip: zero-time waits on a clear event, and
// Set, a satisfied wait and Reset with nobody waiting. In a child process
// under strict seccomp, where any system call but read, write and exit ends
// the process, they must all run. (The sanitizers' runtimes make calls of
// their own, so the check runs in the plain build.)
TEST(EventTest, TheUncontendedPathMakesNoSystemCall) {
  ScopedEvent automatic(false, false);
  ScopedEvent manual(true, false);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) ::_exit(3);
    bool right = true;
    for (int i = 0; i < 1000; ++i) {
      right = right && WaitForSingleObject(automatic.get(), 0) == WAIT_TIMEOUT;
      right = right && WaitForSingleObject(manual.get(), 0) == WAIT_TIMEOUT;
      right = right && SetEvent(automatic.get()) && WaitForSingleObject(automatic.get(), 0) == WAIT_OBJECT_0;
      right = right && SetEvent(manual.get()) && WaitForSingleObject(manual.get(), 0) == WAIT_OBJECT_0;
      right = right && ResetEvent(manual.get());
    }
    ::syscall(SYS_exit, right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "strict seccomp is not available here";
  ASSERT_FALSE(WIFSIGNALED(status)) << "a system call ended the child (signal " << WTERMSIG(status) << ")";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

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
