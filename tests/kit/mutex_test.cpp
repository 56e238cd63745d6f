// The kit's mutexes and guards: what each guard holds, when it lets go, and
// that a wait through MutexLock gives the mutex up while it sleeps and
// holds it again when it returns.
#include "kit/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "kit/recursive_mutex.h"
#include "kit/shared_mutex.h"

namespace tacitune {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(10);

// Whether another thread can take `mutex` right now (and gives it back).
template <typename M>
bool FreeForAnotherThread(M& mutex) TT_NO_THREAD_SAFETY_ANALYSIS {
  auto taken = std::async(std::launch::async, [&mutex] {
    if (!mutex.TryLock()) return false;
    mutex.Unlock();
    return true;
  });
  if (taken.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "TryLock on another thread did not return within " << kBound.count() << " s";
    return false;
  }
  return taken.get();
}

TEST(KitMutex, AGuardHoldsItsMutexForItsScope) {
  Mutex mutex;
  {
    MutexLock lock(&mutex);
    EXPECT_FALSE(FreeForAnotherThread(mutex));
  }
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(KitMutex, AWaitGivesTheMutexUpWhileItSleepsAndHoldsItOnReturn) {
  Mutex mutex;
  std::condition_variable cv;
  bool told = false;
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&]() TT_NO_THREAD_SAFETY_ANALYSIS {
    MutexLock lock(&mutex);
    waiting.set_value();
    const auto deadline = steady_clock::now() + kBound;
    while (!told) {
      if (lock.WaitUntil(cv, deadline) == std::cv_status::timeout) break;
    }
    // Held again: no one else can take it until this scope ends.
    const bool held = !FreeForAnotherThread(mutex);
    return told && held;
  });
  ASSERT_EQ(waiting.get_future().wait_for(kBound), std::future_status::ready);
  {
    // Taken while the waiter sleeps: the wait let it go.
    MutexLock lock(&mutex);
    told = true;
  }
  cv.notify_one();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready) << "the waiter did not wake";
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(KitMutex, ABoundedWaitEndsAtItsDeadlineHoldingTheMutex) {
  Mutex mutex;
  std::condition_variable cv;
  MutexLock lock(&mutex);
  const auto deadline = steady_clock::now() + milliseconds(20);
  std::cv_status status = std::cv_status::no_timeout;
  // Spurious wake-ups aside, the wait ends at its deadline.
  while (status == std::cv_status::no_timeout && steady_clock::now() < deadline + kBound) {
    status = lock.WaitUntil(cv, deadline);
  }
  EXPECT_EQ(status, std::cv_status::timeout);
  EXPECT_GE(steady_clock::now(), deadline);
  EXPECT_FALSE(FreeForAnotherThread(mutex));
}

// Takes `mutex` again; a callee, as in the code that relies on reentrancy
// (the analysis refuses a second acquisition it can see).
void TakeAgainAndCheckHeld(RecursiveMutex& mutex) {
  RecursiveMutexLock inner(&mutex);  // same thread: no deadlock
  EXPECT_FALSE(FreeForAnotherThread(mutex));
}

TEST(KitRecursiveMutex, TheOwnerTakesItAgainAndOthersWaitForTheLastRelease) {
  RecursiveMutex mutex;
  {
    RecursiveMutexLock outer(&mutex);
    TakeAgainAndCheckHeld(mutex);
    EXPECT_FALSE(FreeForAnotherThread(mutex));
  }
  EXPECT_TRUE(FreeForAnotherThread(mutex));

  // Adopted: the guard releases what the caller took.
  if (!mutex.TryLock()) FAIL() << "a free recursive mutex refused TryLock";
  { RecursiveMutexLock adopted(&mutex, kAdoptLock); }
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

// A writer that unlocks early, then the mutex taken by hand before the
// guard's scope ends: the guard must not give back a lock it no longer
// holds. Unchecked, since the analysis counts the guard's destructor as a
// release whatever it did before, which is the very case under test.
void UnlockEarlyThenRetakeByHand(SharedMutex& mutex) TT_NO_THREAD_SAFETY_ANALYSIS {
  {
    WriterLock writer(&mutex);
    EXPECT_FALSE(FreeForAnotherThread(mutex));
    writer.Unlock();
    EXPECT_TRUE(FreeForAnotherThread(mutex));
    if (!mutex.TryLock()) FAIL() << "a free shared mutex refused TryLock";
  }
  EXPECT_FALSE(FreeForAnotherThread(mutex));
  mutex.Unlock();
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(KitSharedMutex, ReadersShareWritersExcludeAndAnEarlyUnlockIsTheOnlyOne) {
  SharedMutex mutex;
  {
    ReaderLock reader(&mutex);
    // Another reader gets in; a writer does not.
    auto second = std::async(std::launch::async, [&mutex] { ReaderLock also(&mutex); });
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready) << "a second reader was kept out";
    EXPECT_FALSE(FreeForAnotherThread(mutex));
  }
  EXPECT_TRUE(FreeForAnotherThread(mutex));
  UnlockEarlyThenRetakeByHand(mutex);
}

}  // namespace
}  // namespace tacitune
