// Live pacing at the filter's sink: the module's filter streams into a sink
// pin that holds each sample until its start time on the clock
// (CLOCK_MONOTONIC, in 100 ns units, from the run's start), as an audio
// renderer does and as the tool's own sink does for `render --realtime`,
// and notes when it let each one go. Each buffer's arrival is set against
// its due time (the run's start plus the buffer's start time): the error's
// median, 99th percentile and maximum, the last buffer's error after the
// whole render (drift), when end of stream came against the last buffer's
// due end (the sink plays the last buffer out first), and the process's
// CPU time while live. The sink sleeps to each due time (clock_nanosleep to
// an absolute time), so what the error shows beyond the floor's is the
// module's: the worker's delivery of the next buffer after the sink
// returned, and the path of a sample through the filter.
//
// Floor, in the same run and on the same clock: a thread that only sleeps
// to each due time the same way and notes when it woke, which is what the
// kernel's timer alone gives.
//
// As the tool's live render, the bench tightens its timer slack to 1 us
// before the filter's worker starts (threads inherit it); `default-slack`
// leaves Linux's 50 us, for the difference. The floor's thread has the same
// slack. The tool's whole path, its sink and its output included, is timed
// by bench/live_pacing.py at live readers of its output.
//
// Usage: live_pacing_bench [seconds] [default-slack]   (default 20 s; 600 for ten minutes)
// Not a Google Benchmark: one long run, not repeated iterations.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/paced_sink_pin.h"
#include "bench/silence_module.h"

namespace tacitune::bench {
namespace {

constexpr REFERENCE_TIME kBufferTime = 1'000'000;  // 100 ms in 100 ns units
// As the tool: stream time 0 a little ahead, for the first fill.
constexpr REFERENCE_TIME kLeadTime = 200'000;
// As the tool's live render (client/monotonic_clock.h).
constexpr unsigned long kLiveTimerSlackNs = 1'000;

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
Errors Summarise(std::span<const REFERENCE_TIME> arrivals, REFERENCE_TIME start) {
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
    PacedSinkPin::SleepUntil(start + static_cast<REFERENCE_TIME>(i) * kBufferTime);
    arrivals->push_back(PacedSinkPin::Now());
  }
  *cpu_seconds = CpuSeconds(RUSAGE_THREAD);
}

void PrintRow(const char* name, const Errors& e) {
  std::printf("%-34s %8zu %10.1f %10.1f %10.1f %10.1f %10.1f\n", name, e.count, e.min_us, e.p50_us, e.p99_us, e.max_us,
              e.last_us);
}

int Run(double seconds, bool tighten) {
  if (tighten && prctl(PR_SET_TIMERSLACK, kLiveTimerSlackNs, 0, 0, 0) != 0) {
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
  RefPtr<PacedSinkPin> paced = PacedSinkPin::Create(buffers);
  if (!paced) {
    std::fprintf(stderr, "live_pacing_bench: no memory for the sink\n");
    filter->Release();
    return 1;
  }
  PacedSinkPin& sink = *paced.Get();
  if (FAILED(source_pin->Connect(sink.AsPin(), nullptr))) {
    std::fprintf(stderr, "live_pacing_bench: cannot connect the filter to the sink\n");
    filter->Release();
    return 1;
  }
  std::vector<REFERENCE_TIME> floor_arrivals;
  double floor_cpu = 0;
  const double cpu_before = CpuSeconds(RUSAGE_SELF);
  const auto wall_before = std::chrono::steady_clock::now();
  const REFERENCE_TIME start = PacedSinkPin::Now() + kLeadTime;
  sink.SetRunStart(start);
  std::thread floor(SleepToEachDueTime, start, buffers, &floor_arrivals, &floor_cpu);
  const char* failure = nullptr;
  if (FAILED(filter->Pause()) || FAILED(filter->Run(start))) {
    failure = "cannot run the filter";
  } else if (!sink.WaitEndOfStream(static_cast<DWORD>(seconds * 1000) + 30'000)) {
    failure = "no end of stream in time";
  }
  if (failure != nullptr) sink.StopPacing();
  floor.join();
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpu_before - floor_cpu;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  filter->Stop();
  source_pin->Disconnect();
  sink.Disconnect();
  filter->Release();
  if (failure != nullptr) {
    std::fprintf(stderr, "live_pacing_bench: %s\n", failure);
    return 1;
  }
  if (sink.Arrivals().size() != buffers) {
    std::fprintf(stderr, "live_pacing_bench: %zu buffers arrived, not %zu\n", sink.Arrivals().size(), buffers);
    return 1;
  }

  const Errors at_sink = Summarise(sink.Arrivals(), start);
  const Errors floor_errors = Summarise(floor_arrivals, start);
  const REFERENCE_TIME due_end = start + static_cast<REFERENCE_TIME>(seconds * 1e7 + 0.5);
  const double eos_us = static_cast<double>(sink.EndOfStreamTime() - due_end) / 10.0;
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("live pacing: %.0f s, %zu buffers of 100 ms; timer slack %s; load average %.2f %.2f %.2f; %u CPUs\n",
              seconds, buffers, tighten ? "1 us, as the tool's live render" : "Linux's default", load[0], load[1],
              load[2], std::thread::hardware_concurrency());
  std::printf("%-34s %8s %10s %10s %10s %10s %10s\n", "arrival - due time (us)", "buffers", "min", "p50", "p99", "max",
              "last");
  PrintRow("filter -> paced sink", at_sink);
  PrintRow("floor: clock_nanosleep to due", floor_errors);
  std::printf("end of stream - due end of the last buffer: %.1f us\n", eos_us);
  std::printf("CPU time while live: %.4f s in %.1f s wall, %.4f %% of one core (floor thread %.4f s)\n", cpu, wall,
              100.0 * cpu / wall, floor_cpu);
  // One line for scripts.
  std::printf(
      "RESULT seconds=%.0f p50_us=%.1f p99_us=%.1f max_us=%.1f last_us=%.1f eos_us=%.1f cpu_percent=%.4f "
      "floor_p50_us=%.1f floor_p99_us=%.1f floor_max_us=%.1f load=%.2f tight_slack=%d\n",
      seconds, at_sink.p50_us, at_sink.p99_us, at_sink.max_us, at_sink.last_us, eos_us, 100.0 * cpu / wall,
      floor_errors.p50_us, floor_errors.p99_us, floor_errors.max_us, load[0], tighten ? 1 : 0);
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
