// State changes: a Pause then a Stop on a connected filter (commit, thread
// start, Init, Pause, decommit, Stop, Exit, join), beside its floor, a bare
// thread start and join of an empty routine. The two are interleaved in
// every iteration, so their ratio holds while the machine's load changes.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/silence_module.h"

namespace tacitune::bench {
namespace {

using Clock = std::chrono::steady_clock;

DWORD TT_STDCALL EmptyRoutine(LPVOID) { return 0; }

// Seconds for one CreateThread, wait for its end and CloseHandle; negative
// when the thread could not be made or did not end.
double BareThreadStartAndJoin() {
  const auto start = Clock::now();
  const HANDLE thread = CreateThread(nullptr, 0, EmptyRoutine, nullptr, 0, nullptr);
  if (thread == nullptr) return -1;
  const DWORD waited = WaitForSingleObject(thread, 60'000);
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void PauseThenStop(benchmark::State& state) {
  SilenceModule module;
  ConnectedSilence silence(module, 3600.0);
  if (!silence.Error().empty()) {
    state.SkipWithError(silence.Error().c_str());
    return;
  }
  double cycle_seconds = 0;
  double floor_seconds = 0;
  double pause_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const HRESULT paused = silence.Filter()->Pause();
    const auto between = Clock::now();
    const HRESULT stopped = silence.Filter()->Stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    pause_seconds += std::chrono::duration<double>(between - start).count();
    if (FAILED(paused) || FAILED(stopped)) {
      state.SkipWithError("Pause or Stop failed");
      break;
    }
    state.SetIterationTime(elapsed);
    cycle_seconds += elapsed;
    const double bare = BareThreadStartAndJoin();
    if (bare < 0) {
      state.SkipWithError("a bare thread could not be started and joined");
      break;
    }
    floor_seconds += bare;
  }
  if (state.iterations() == 0 || floor_seconds <= 0) return;
  const double cycles = static_cast<double>(state.iterations());
  state.counters["us_per_cycle"] = cycle_seconds / cycles * 1e6;
  state.counters["us_in_pause"] = pause_seconds / cycles * 1e6;
  state.counters["floor_us_thread_start_join"] = floor_seconds / cycles * 1e6;
  state.counters["ratio_to_floor"] = cycle_seconds / floor_seconds;
}
BENCHMARK(PauseThenStop)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The floor on its own.
void ThreadStartAndJoin(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = BareThreadStartAndJoin();
    if (seconds < 0) {
      state.SkipWithError("a bare thread could not be started and joined");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(ThreadStartAndJoin)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tacitune::bench
