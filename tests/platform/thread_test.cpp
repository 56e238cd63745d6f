/*
 * Checks the Win32-style thread calls of the platform layer: creation, waiting, exit codes, ids,
 * sleeping and handle counting. The tests that start a thread hand it a structure on their own
 * stack and let it block on the probe's event, so they decide when it may end. They wait for the
 * thread's end, or for its last signal, before that structure goes out of scope.
 */
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace {

// What a test thread sees and reports; the thread runs until `go` is set.
struct ThreadProbe {
  // Manual-reset and initially unsignalled: once set it stays set, so SetEvent may come before the
  // thread begins to wait.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> seen_id{0};
  void* seen_parameter = nullptr;
  DWORD result = 0;
  ~ThreadProbe() { CloseHandle(go); }
};

DWORD TT_STDCALL ProbeRoutine(LPVOID parameter) {
  auto* probe = static_cast<ThreadProbe*>(parameter);
  probe->seen_parameter = parameter;
  probe->seen_id.store(GetCurrentThreadId());
  // The bound lets the thread end even if the event is never set; 0xDEAD then shows up as an exit
  // code that differs from the expected 42.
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
  DWORD code = 0;
  ASSERT_EQ(GetExitCodeThread(thread, &code), TRUE);
  EXPECT_EQ(code, STILL_ACTIVE);

  SetEvent(probe.go);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  ASSERT_EQ(GetExitCodeThread(thread, &code), TRUE);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(probe.seen_parameter, &probe);
  EXPECT_EQ(probe.seen_id.load(), id);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(CloseHandle(thread), TRUE);
}

TEST(ThreadTest, UnboundedWaitReturnsWhenTheThreadEnds) {
  ThreadProbe probe;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, &ProbeRoutine, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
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
  // Sleep(0) adds nothing to the bound, so the total is 30 + 1 = 31 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(31));
}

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
  // Counted once both events exist, so the thread's handle is the only change the next checks
  // expect.
  const LONG handles_before = TacitunePlatformHandlesOutstanding();
  HANDLE thread = CreateThread(nullptr, 0, WaitForGoThenSetDone, &context, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles_before + 1);
  ASSERT_EQ(CloseHandle(thread), TRUE);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles_before);

  SetEvent(probe.go);
  // `go` was set after the handle was closed, so this signal comes from a thread that ran on
  // without it.
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  CloseHandle(done);
}

TEST(ThreadTest, RejectsMissingRoutineAndSuspendedStart) {
  ThreadProbe probe;
  // Cleared first, so that the code read below must come from the refused call.
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  constexpr DWORD kCreateSuspended = 0x4;
  EXPECT_EQ(CreateThread(nullptr, 0, &ProbeRoutine, &probe, kCreateSuspended, nullptr), nullptr);
}

}  // namespace
