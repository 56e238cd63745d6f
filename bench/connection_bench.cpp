// Connection and creation: Connect plus Disconnect of the filter's pin to a
// sink (type negotiation, allocator agreement and sizing, and undoing it),
// and creating plus releasing a filter through the module's class object.
#include <benchmark/benchmark.h>

#include "bench/silence_module.h"

namespace tacitune::bench {
namespace {

void ConnectThenDisconnect(benchmark::State& state) {
  SilenceModule module;
  IBaseFilter* filter = nullptr;
  IPin* output = nullptr;
  std::string why = module.Error();
  if (!why.empty() || !module.CreateFilter(&filter, &output, &why)) {
    state.SkipWithError(why.c_str());
    if (filter != nullptr) filter->Release();
    return;
  }
  RefPtr<SinkPin> sink = MakeCom<SinkPin>();
  for (auto _ : state) {
    if (FAILED(output->Connect(sink->AsPin(), nullptr))) {
      state.SkipWithError("Connect failed");
      break;
    }
    output->Disconnect();
    sink->Disconnect();
  }
  filter->Release();
}
BENCHMARK(ConnectThenDisconnect);

void CreateThenRelease(benchmark::State& state) {
  SilenceModule module;
  if (!module.Error().empty()) {
    state.SkipWithError(module.Error().c_str());
    return;
  }
  for (auto _ : state) {
    IBaseFilter* filter = nullptr;
    if (FAILED(module.Factory()->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
      state.SkipWithError("CreateInstance failed");
      break;
    }
    benchmark::DoNotOptimize(filter);
    filter->Release();
  }
}
BENCHMARK(CreateThenRelease);

}  // namespace
}  // namespace tacitune::bench
