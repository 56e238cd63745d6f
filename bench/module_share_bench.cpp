// The module's own share of the push path: ten hours of silence (360,000
// buffers of 8,820 bytes) from Pause to end-of-stream through the module's
// filter, with an allocator and a sink that cost next to nothing (the sink
// offers a NullAllocator, whose GetBuffer hands back its one sample without
// a lock, and its Receive returns at once). What remains is the buffer
// loop's own work: the command check, the time stamps, the fill, the
// delivery and the release. Beside it, interleaved, the floor: the same
// number of zero-fills alone. The bookkeeping per buffer is the difference.
//
// This is the figure that carries over to a platform whose allocator and
// downstream are not ours.
#include <benchmark/benchmark.h>

#include "bench/null_allocator.h"
#include "bench/silence_module.h"
#include "bench/zero_fill_floor.h"

namespace tacitune::bench {
namespace {

constexpr long long kBuffersPerTenHours = 10 * kBuffersPerHour;
void ModuleShareTenHours(benchmark::State& state) {
  RefPtr<NullAllocator> allocator = MakeCom<NullAllocator>();
  SilenceModule module;
  ConnectedSilence silence(module, 36000.0, allocator.Get());
  if (!silence.Error().empty()) {
    state.SkipWithError(silence.Error().c_str());
    return;
  }
  ZeroFillFloor floor(kBufferBytes);
  double push_seconds = 0;
  double floor_seconds = 0;
  for (auto _ : state) {
    const long long handed_before = allocator->BuffersHandedOut();
    double elapsed = 0;
    if (const char* failure = silence.StreamOnce(kBuffersPerTenHours, &elapsed)) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(elapsed);
    push_seconds += elapsed;
    // The stream's buffers and the one that carried the end: proof that the
    // source streamed through the double and not through an allocator of
    // its own.
    if (allocator->BuffersHandedOut() - handed_before != kBuffersPerTenHours + 1) {
      state.SkipWithError("the source did not take its buffers from the sink's allocator");
      break;
    }
    floor_seconds += floor.Time(kBuffersPerTenHours);
  }
  if (state.iterations() == 0 || floor_seconds <= 0) return;
  const double buffers = static_cast<double>(state.iterations()) * kBuffersPerTenHours;
  state.counters["ns_per_buffer"] = push_seconds / buffers * 1e9;
  state.counters["floor_ns_per_buffer"] = floor_seconds / buffers * 1e9;
  state.counters["bookkeeping_ns_per_buffer"] = (push_seconds - floor_seconds) / buffers * 1e9;
  state.counters["ratio_to_floor"] = push_seconds / floor_seconds;
  state.SetBytesProcessed(static_cast<int64_t>(buffers) * kBufferBytes);
}
BENCHMARK(ModuleShareTenHours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tacitune::bench
