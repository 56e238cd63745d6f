/*
 * Runs the platform library's Win32-style thread calls on real threads and checks exit codes,
 * waits, ids, sleeping, handle lifetime and thread-local slots. Most of the threads block on an
 * event kept in a context on the test's stack, so a test can look at a thread that is surely
 * alive, then set the event and look at what it left. Since the thread uses that stack memory, a
 * test waits for the thread's end, or for an event set as its last use of the context, before
 * returning. Plain fields are read only after such a wait; atomics cover the rest.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/platform/com/activation_server.h"
#include "tests/support/polling.h"
#include "tests/support/server_gate.h"

namespace {

// What a test thread sees and reports; the thread runs until `go` is set.
struct ThreadProbe {
  // Manual reset, initially unset: once set it stays set, so a SetEvent that comes before the
  // thread reaches its wait is not lost.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> seen_id{0};
  void* seen_parameter = nullptr;
  // Set before CreateThread; the routine reads it only after `go`.
  DWORD result = 0;
  ~ThreadProbe() { CloseHandle(go); }
};

// Gives up after 20 s with 0xDEAD, a code no test asks for, so a thread that was never released
// cannot pass for one that ended normally.
DWORD TT_STDCALL ProbeRoutine(LPVOID parameter) {
  auto* probe = static_cast<ThreadProbe*>(parameter);
  probe->seen_parameter = parameter;
  probe->seen_id.store(GetCurrentThreadId());
  if (WaitForSingleObject(probe->go, 20000) != WAIT_OBJECT_0) return 0xDEAD;
  return probe->result;
}

TEST(ThreadTest, RunsAtOnceWithItsParameterAndReportsItsResultWhenDone) {
  ThreadProbe probe;
  probe.result = 42;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &ProbeRoutine, &probe, 0, &id);
  ASSERT_NE(thread, nullptr);

  // Running: not signalled, still active.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  // Starts at 0 so that reading STILL_ACTIVE (259) shows the call wrote it; the final 42 differs
  // from both.
  DWORD code = 0;
  ASSERT_EQ(GetExitCodeThread(thread, &code), TRUE);
  EXPECT_EQ(code, STILL_ACTIVE);

  SetEvent(probe.go);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  ASSERT_EQ(GetExitCodeThread(thread, &code), TRUE);
  EXPECT_EQ(code, 42u);
  // Not atomic, but the wait above has already seen the thread end.
  EXPECT_EQ(probe.seen_parameter, &probe);
  EXPECT_EQ(probe.seen_id.load(), id);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(CloseHandle(thread), TRUE);
}

// The exit code is in place by the time the end is signalled: whoever sees
// the end, the moment it sees it, reads the code. One waiter sleeps in the
// wait (so the ending thread has someone to wake, which takes it a while)
// and two poll without sleeping, so they see the end the instant it is
// signalled; each reads the code at once. Many rounds, each with its own
// code.
TEST(ThreadTest, TheExitCodeIsThereTheMomentTheEndIsSeen) {
  constexpr int kRounds = 300;
  constexpr int kPollers = 2;
  for (int round = 0; round < kRounds; ++round) {
    ThreadProbe probe;
    // Runs from 1000 to 1299, so an unwritten slot (0), STILL_ACTIVE (259) or another round's code
    // fails the comparison.
    probe.result = 1000 + static_cast<DWORD>(round);
    HANDLE thread = CreateThread(nullptr, 0, &ProbeRoutine, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Slot 0 is the sleeper's, 1 and 2 the pollers'. Sized up front, so each reader writes its own
    // element without a lock and nothing reallocates.
    std::vector<DWORD> codes(kPollers + 1, 0);
    std::atomic<int> polling{0};
    std::vector<std::thread> readers;
    readers.emplace_back([&] {
      // A timeout leaves the slot at 0, which the comparison after the joins reports.
      if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) return;
      GetExitCodeThread(thread, &codes[0]);
    });
    for (int p = 1; p <= kPollers; ++p) {
      // `p` is captured by value because the loop goes on changing it while the poller runs.
      readers.emplace_back([&, p] {
        polling.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
          if (std::chrono::steady_clock::now() > deadline) return;
        }
        GetExitCodeThread(thread, &codes[p]);
      });
    }
    // Release the thread only once the sleeper is blocked and both pollers have started; a reader
    // arriving later would find a long-ended thread and prove nothing.
    ASSERT_TRUE(tacitune::testing::EventuallyTrue(
        [&] { return TacitunePlatformBlockedWaiters(thread) == 1 && polling.load() == kPollers; }));
    SetEvent(probe.go);
    for (std::thread& reader : readers) reader.join();
    for (int r = 0; r <= kPollers; ++r) {
      ASSERT_EQ(codes[r], probe.result) << "round " << round << ", reader " << r << " (0 = the sleeping one)";
    }
    EXPECT_EQ(CloseHandle(thread), TRUE);
  }
}

TEST(ThreadTest, UnboundedWaitReturnsWhenTheThreadEnds) {
  ThreadProbe probe;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, &ProbeRoutine, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // May run before or after the thread reaches its wait; the unbounded wait must return either
  // way.
  SetEvent(probe.go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(ThreadTest, CurrentThreadIdIsStableAndNonZero) {
  const DWORD id = GetCurrentThreadId();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetCurrentThreadId(), id);
}

TEST(ThreadTest, SleepLastsAtLeastItsTime) {
  const auto start = std::chrono::steady_clock::now();
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  Sleep(0);  // only yields
  Sleep(1);
  // 30 + 0 + 1 ms. Only lower bounds are checked, as a sleep may run longer on a busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(31));
}

// `done` stands in for the thread handle, which the test closes before the routine ends.
struct GoThenDoneContext {
  ThreadProbe* probe;
  HANDLE done;
};

DWORD TT_STDCALL WaitForGoThenSetDone(LPVOID parameter) {
  auto* c = static_cast<GoThenDoneContext*>(parameter);
  WaitForSingleObject(c->probe->go, 20000);
  SetEvent(c->done);
  return 0;
}

TEST(ThreadTest, ThreadOutlivesItsClosedHandle) {
  ThreadProbe probe;
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  GoThenDoneContext context{&probe, done};
  // Counted after both events exist, so the thread's handle alone moves the count: up one, then
  // back.
  const LONG handles_before = TacitunePlatformHandlesOutstanding();
  HANDLE thread = CreateThread(nullptr, 0, WaitForGoThenSetDone, &context, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles_before + 1);
  // The routine is still held at `go` here, so `done` being set later shows that it ran on without
  // a handle.
  ASSERT_EQ(CloseHandle(thread), TRUE);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles_before);

  SetEvent(probe.go);
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  CloseHandle(done);
}

struct SlotContext {
  DWORD index;
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> read_back{false};
  ~SlotContext() { CloseHandle(done); }
};

DWORD TT_STDCALL SetASlotValue(LPVOID parameter) {
  auto* context = static_cast<SlotContext*>(parameter);
  int value = 0;
  const bool set = TlsSetValue(context->index, &value) == TRUE;
  // Stored before `done` is set, so whoever has waited for `done` reads the final answer.
  context->read_back.store(set && TlsGetValue(context->index) == &value);
  SetEvent(context->done);
  return 0;
}

// A thread's first TlsSetValue does not wait for the dynamic loader's lock,
// which another thread's dlopen holds while a library's constructor runs;
// the value is the thread's own, and it reads back on that thread.
TEST(ThreadTest, AThreadsFirstSlotValueDoesNotWaitForALoadInProgress) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  SlotContext context{index};
  // Declared outside the block so that the thread's end is awaited after `load` is gone; a thread
  // stuck on the loader's lock can then still finish before `context` is destroyed.
  HANDLE thread = nullptr;
  {
    tacitune::testing::LoadHeldInConstructor load(ACTIVATION_SERVER_PATH, tacitune::testing::kGateAtLoad);
    EXPECT_TRUE(load.held()) << "the dlopen never reached the constructor";
    thread = CreateThread(nullptr, 0, &SetASlotValue, &context, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(context.done, 10000), WAIT_OBJECT_0)
        << "the thread waited for the dynamic loader's lock";
  }
  if (thread != nullptr) {
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_TRUE(context.read_back.load());
  // This thread never set the slot, so it must read null whatever the other thread stored.
  EXPECT_EQ(TlsGetValue(index), nullptr) << "another thread's value";
  EXPECT_EQ(TlsFree(index), TRUE);
}

TEST(ThreadTest, RejectsMissingRoutineAndSuspendedStart) {
  ThreadProbe probe;
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  constexpr DWORD kCreateSuspended = 0x4;
  // No thread starts, so nothing waits on the probe and `go` need not be set.
  EXPECT_EQ(CreateThread(nullptr, 0, &ProbeRoutine, &probe, kCreateSuspended, nullptr), nullptr);
}

}  // namespace
