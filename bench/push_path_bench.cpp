// The push path: one iteration streams one hour of silence (36,000 buffers
// of 8,820 bytes) from Pause to end-of-stream through the module's filter
// into a sink that takes every sample at once, with the platform's memory
// allocator. Beside it, in the same binary and interleaved with it, the
// floor: a plain zero-fill of one buffer. The ratio is the figure to watch.
#include <benchmark/benchmark.h>

#include "bench/silence_module.h"
#include "bench/zero_fill_floor.h"

namespace tacitune::bench {
namespace {

void PushOneHour(benchmark::State& state) {
  SilenceModule module;
  ConnectedSilence silence(module, 3600.0);
  if (!silence.Error().empty()) {
    state.SkipWithError(silence.Error().c_str());
    return;
  }
  ZeroFillFloor floor(kBufferBytes);
  double push_seconds = 0;
  double floor_seconds = 0;
  for (auto _ : state) {
    // Only Pause to end-of-stream counts (manual time); the rest is set-up
    // for the next hour and the floor's own measurement.
    double elapsed = 0;
    if (const char* failure = silence.StreamOnce(kBuffersPerHour, &elapsed)) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(elapsed);
    push_seconds += elapsed;
    floor_seconds += floor.Time(kBuffersPerHour);
  }
  if (state.iterations() == 0 || floor_seconds <= 0) return;
  const double buffers = static_cast<double>(state.iterations()) * kBuffersPerHour;
  state.counters["ns_per_buffer"] = push_seconds / buffers * 1e9;
  state.counters["floor_ns_per_buffer"] = floor_seconds / buffers * 1e9;
  state.counters["ratio_to_floor"] = push_seconds / floor_seconds;
  state.SetBytesProcessed(static_cast<int64_t>(buffers) * kBufferBytes);
}
BENCHMARK(PushOneHour)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor on its own: one zero-fill of one buffer per iteration.
void ZeroFillOneBuffer(benchmark::State& state) {
  ZeroFillFloor floor(kBufferBytes);
  for (auto _ : state) floor.FillOnce();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferBytes);
}
BENCHMARK(ZeroFillOneBuffer);

}  // namespace
}  // namespace tacitune::bench
