// The waits and signals of a worker's command round trip, and a zero-time
// wait on a clear event (a caller's poll). Without a waiter none of these
// should reach the kernel; they should cost a few atomic operations.
#include <benchmark/benchmark.h>

#include "platform/platform.h"

namespace {

class EventFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override { event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr); }
  void TearDown(const benchmark::State&) override { CloseHandle(event_); }

 protected:
  HANDLE event_ = nullptr;
};

BENCHMARK_F(EventFixture, ZeroTimeWaitOnClearEvent)(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(event_, 0));
}

BENCHMARK_F(EventFixture, SetThenSatisfiedZeroTimeWait)(benchmark::State& state) {
  for (auto _ : state) {
    SetEvent(event_);
    benchmark::DoNotOptimize(WaitForSingleObject(event_, 0));
  }
}

BENCHMARK_F(EventFixture, SetThenReset)(benchmark::State& state) {
  for (auto _ : state) {
    SetEvent(event_);
    ResetEvent(event_);
  }
}

void CriticalSectionEnterLeave(benchmark::State& state) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  for (auto _ : state) {
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
  }
  DeleteCriticalSection(&section);
}
BENCHMARK(CriticalSectionEnterLeave);

void TaskMemoryAllocFree(benchmark::State& state) {
  for (auto _ : state) CoTaskMemFree(CoTaskMemAlloc(88));
}
BENCHMARK(TaskMemoryAllocFree);

}  // namespace
