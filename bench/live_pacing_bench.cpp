// Live pacing at the filter's sink: the module's filter streams into the
// tool's own renderer (tools/sink_filter) on the tool's clock
// (tools/monotonic_clock), as `tacitune render --realtime` runs them, and an
// output that only notes when each buffer reaches it. Each buffer's arrival
// is set against its due time on the clock (the run's start plus the
// buffer's start time): the error's median, 99th percentile and maximum,
// the last buffer's error after the whole render (drift), when the end of
// the stream came against the last buffer's due end, and the process's CPU
// time while live.
//
// Floor, in the same run and on the same clock: a thread that only sleeps
// to each due time (clock_nanosleep to an absolute time) and notes when it
// woke, which is what the kernel's timer alone gives.
//
// As the tool's live render, the bench tightens its timer slack before the
// filter's worker starts (TightenTimerSlack); `default-slack` leaves Linux's
// 50 µs, for the difference. The floor's thread has the same slack.
//
// Usage: live_pacing_bench [seconds] [default-slack]   (default 20 s; 600 for ten minutes)
// Not a Google Benchmark: one long run, not repeated iterations.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/silence_module.h"
#include "tools/host_graph.h"
#include "tools/monotonic_clock.h"
#include "tools/pcm_output.h"
#include "tools/sink_filter.h"

namespace tacitune::bench {
namespace {

using host::HostGraph;
using host::MonotonicClock;
using host::PcmOutput;
using host::SinkFilter;
using host::TightenTimerSlack;

constexpr REFERENCE_TIME kBufferTime = 1'000'000;  // 100 ms in 100 ns units
// As the tool: stream time 0 a little ahead, for the first fill.
constexpr REFERENCE_TIME kLeadTime = 200'000;

// Notes the clock's time at each write; keeps no data.
class ArrivalOutput final : public PcmOutput {
 public:
  explicit ArrivalOutput(size_t buffers) { arrivals_.reserve(buffers + 1); }
  bool Begin(const std::vector<BYTE>&, unsigned long long) override { return true; }
  bool TT_CDECL Write(const BYTE*, size_t size) override {
    // Reserved up front: no allocation on the streaming thread.
    if (arrivals_.size() < arrivals_.capacity()) arrivals_.push_back(MonotonicClock::Now());
    data_bytes_ += size;
    return true;
  }
  bool Finish() override { return true; }
  void Abandon() override {}
  const std::vector<REFERENCE_TIME>& Arrivals() const { return arrivals_; }

 private:
  std::vector<REFERENCE_TIME> arrivals_;
};

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Errors {
  double p50_us = 0, p99_us = 0, max_us = 0, min_us = 0, last_us = 0;
  size_t count = 0;
};

// Error of each arrival against start + i buffers, in microseconds.
Errors Summarise(const std::vector<REFERENCE_TIME>& arrivals, REFERENCE_TIME start) {
  Errors e;
  e.count = arrivals.size();
  if (arrivals.empty()) return e;
  std::vector<double> us;
  us.reserve(arrivals.size());
  for (size_t i = 0; i < arrivals.size(); ++i) {
    us.push_back(static_cast<double>(arrivals[i] - (start + static_cast<REFERENCE_TIME>(i) * kBufferTime)) / 10.0);
  }
  e.last_us = us.back();
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * (us.size() - 1) + 0.5))]; };
  e.p50_us = at(0.50);
  e.p99_us = at(0.99);
  e.max_us = us.back();
  e.min_us = us.front();
  return e;
}

// The floor: sleep to each due time and note the waking.
void SleepToEachDueTime(REFERENCE_TIME start, size_t buffers, std::vector<REFERENCE_TIME>* arrivals,
                        double* cpu_seconds) {
  arrivals->reserve(buffers);
  for (size_t i = 0; i < buffers; ++i) {
    const REFERENCE_TIME due = start + static_cast<REFERENCE_TIME>(i) * kBufferTime;
    timespec ts{static_cast<time_t>(due / 10'000'000), static_cast<long>(due % 10'000'000 * 100)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    arrivals->push_back(MonotonicClock::Now());
  }
  *cpu_seconds = CpuSeconds(RUSAGE_THREAD);
}

void PrintRow(const char* name, const Errors& e) {
  std::printf("%-34s %8zu %10.1f %10.1f %10.1f %10.1f %10.1f\n", name, e.count, e.min_us, e.p50_us, e.p99_us, e.max_us,
              e.last_us);
}

int Run(double seconds, bool tighten) {
  if (tighten && !TightenTimerSlack()) {
    std::fprintf(stderr, "live_pacing_bench: the timer slack could not be set\n");
    return 1;
  }
  SilenceModule module;
  if (!module.Error().empty()) {
    std::fprintf(stderr, "live_pacing_bench: %s\n", module.Error().c_str());
    return 1;
  }
  const size_t buffers = static_cast<size_t>(seconds * 10.0 + 0.999);
  IBaseFilter* filter = nullptr;
  IPin* source_pin = nullptr;
  std::string why;
  if (!module.CreateFilter(&filter, &source_pin, &why) || !SilenceModule::SetLength(filter, seconds, &why)) {
    std::fprintf(stderr, "live_pacing_bench: %s\n", why.c_str());
    if (filter != nullptr) filter->Release();
    return 1;
  }
  ArrivalOutput output(buffers);
  HostGraph* graph = HostGraph::Create();
  SinkFilter* sink = SinkFilter::Create(&output, true);
  MonotonicClock* clock = MonotonicClock::Create();
  int status = 0;
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "live_pacing_bench: %s\n", what);
    status = 1;
  };
  if (FAILED(graph->AddFilter(filter, u"Tacitune")) || FAILED(graph->AddFilter(sink, u"Sink"))) {
    fail("cannot build the graph");
  } else if (FAILED(graph->ConnectDirect(source_pin, sink->InputPin(), nullptr))) {
    fail("cannot connect the filter to the sink");
  } else if (FAILED(filter->SetSyncSource(clock)) || FAILED(sink->SetSyncSource(clock))) {
    fail("cannot give the filters the clock");
  }
  std::vector<REFERENCE_TIME> floor_arrivals;
  double floor_cpu = 0;
  double cpu = 0;
  double wall = 0;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME completed = 0;
  if (status == 0) {
    const double cpu_before = CpuSeconds(RUSAGE_SELF);
    const auto wall_before = std::chrono::steady_clock::now();
    if (FAILED(sink->Pause()) || FAILED(filter->Pause())) {
      fail("cannot pause");
    } else {
      start = MonotonicClock::Now() + kLeadTime;
      std::thread floor(SleepToEachDueTime, start, buffers, &floor_arrivals, &floor_cpu);
      if (FAILED(sink->Run(start)) || FAILED(filter->Run(start))) fail("cannot run");
      const auto limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000) + 30'000);
      while (status == 0) {
        const auto event = graph->WaitEvent(limit);
        if (!event) {
          fail("no end of stream in time");
        } else if (event->code == EC_COMPLETE) {
          completed = MonotonicClock::Now();
          break;
        } else if (event->code == EC_ERRORABORT) {
          fail("the stream was aborted");
        }
      }
      floor.join();
      cpu = CpuSeconds(RUSAGE_SELF) - cpu_before - floor_cpu;
      wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    }
  }
  sink->Stop();
  filter->Stop();
  source_pin->Disconnect();
  sink->InputPin()->Disconnect();
  filter->SetSyncSource(nullptr);
  sink->SetSyncSource(nullptr);
  graph->RemoveAll();
  graph->Release();
  sink->Release();
  clock->Release();
  filter->Release();
  if (status != 0) return status;
  if (output.Arrivals().size() != buffers) {
    std::fprintf(stderr, "live_pacing_bench: %zu buffers arrived, not %zu\n", output.Arrivals().size(), buffers);
    return 1;
  }

  const Errors at_sink = Summarise(output.Arrivals(), start);
  const Errors floor_errors = Summarise(floor_arrivals, start);
  const REFERENCE_TIME due_end = start + static_cast<REFERENCE_TIME>(seconds * 1e7 + 0.5);
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("live pacing: %.0f s, %zu buffers of 100 ms; timer slack %s; load average %.2f %.2f %.2f; %u CPUs\n",
              seconds, buffers, tighten ? "as the tool's live render" : "Linux's default", load[0], load[1], load[2],
              std::thread::hardware_concurrency());
  std::printf("%-34s %8s %10s %10s %10s %10s %10s\n", "arrival - due time (us)", "buffers", "min", "p50", "p99", "max",
              "last");
  PrintRow("filter -> tool sink (paced)", at_sink);
  PrintRow("floor: clock_nanosleep to due", floor_errors);
  std::printf("end of stream - due end of the last buffer: %.1f us\n", static_cast<double>(completed - due_end) / 10.0);
  std::printf("CPU time while live: %.4f s in %.1f s wall, %.4f %% of one core (floor thread %.4f s)\n", cpu, wall,
              100.0 * cpu / wall, floor_cpu);
  // One line for scripts.
  std::printf(
      "RESULT seconds=%.0f p50_us=%.1f p99_us=%.1f max_us=%.1f last_us=%.1f eos_us=%.1f cpu_percent=%.4f "
      "floor_p50_us=%.1f floor_p99_us=%.1f floor_max_us=%.1f load=%.2f tight_slack=%d\n",
      seconds, at_sink.p50_us, at_sink.p99_us, at_sink.max_us, at_sink.last_us,
      static_cast<double>(completed - due_end) / 10.0, 100.0 * cpu / wall, floor_errors.p50_us, floor_errors.p99_us,
      floor_errors.max_us, load[0], tighten ? 1 : 0);
  return 0;
}

}  // namespace
}  // namespace tacitune::bench

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const bool default_slack = argc > 2 && std::string(argv[2]) == "default-slack";
  if (!(seconds >= 0.1 && seconds <= 36'000) || argc > 3 || (argc > 2 && !default_slack)) {
    std::fprintf(stderr, "usage: live_pacing_bench [seconds, 0.1 to 36000] [default-slack]\n");
    return 2;
  }
  return tacitune::bench::Run(seconds, !default_slack);
}
