// A worker's command round trip (WorkerThread::SendCommand to a worker that
// waits in WaitCommand and answers with SendReply, spins included) beside its
// floor, the same round trip made of the two events alone: a client sets
// the request and sleeps on the reply, a server sleeps on the request and
// sets the reply, neither spinning. The two are interleaved, one of each
// per iteration, and each is timed alone, so the medians hold while the
// load changes.
//
// The argument is a number of busy loops started beside them, which share
// their CPUs: under `taskset -c 0` (one CPU for all) they oversubscribe it,
// the case where a spin that watches a peer which is not running only
// delays it. The figure to watch is `ratio_of_medians`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "source/worker_thread.h"

namespace tacitune::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kQuit = 0xFFFFFFFFu;

// Answers every command with S_OK until kQuit.
class EchoWorker final : public WorkerThread {
 public:
  ~EchoWorker() {
    SendCommand(kQuit);
    JoinThread();
  }
  DWORD ThreadMain() override {
    for (;;) {
      const DWORD command = WaitCommand();
      SendReply(S_OK);
      if (command == kQuit) return 0;
    }
  }
};

// The floor: a request and a reply event (automatic reset), a server thread
// that sleeps on the one and sets the other.
class EventPingPong {
 public:
  EventPingPong()
      : request_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        reply_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        server_([this] {
          for (;;) {
            WaitForSingleObject(request_, INFINITE);
            const bool quit = quit_.load(std::memory_order_acquire);
            SetEvent(reply_);
            if (quit) return;
          }
        }) {}
  ~EventPingPong() {
    quit_.store(true, std::memory_order_release);
    RoundTrip();
    server_.join();
    CloseHandle(reply_);
    CloseHandle(request_);
  }
  void RoundTrip() {
    SetEvent(request_);
    WaitForSingleObject(reply_, INFINITE);
  }

 private:
  HANDLE request_;
  HANDLE reply_;
  std::atomic<bool> quit_{false};
  std::thread server_;
};

// Threads that only spin until destroyed.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      loops_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyLoops() {
    stop_.store(true);
    for (std::thread& loop : loops_) loop.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

double Median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

template <typename Call>
double SecondsOf(Call call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void CommandRoundTrip(benchmark::State& state) {
  EchoWorker worker;
  if (worker.StartThread() == FALSE) {
    state.SkipWithError("the worker could not be started");
    return;
  }
  EventPingPong floor;
  BusyLoops busy(static_cast<int>(state.range(0)));
  std::vector<double> trips;
  std::vector<double> floors;
  bool failed = false;
  for (auto _ : state) {
    const double trip = SecondsOf([&] { failed = failed || FAILED(worker.SendCommand(1)); });
    floors.push_back(SecondsOf([&] { floor.RoundTrip(); }));
    trips.push_back(trip);
    state.SetIterationTime(trip);
  }
  if (failed) {
    state.SkipWithError("a command failed");
    return;
  }
  const double trip_mean = Mean(trips);
  const double floor_mean = Mean(floors);
  const double trip_median = Median(trips);
  const double floor_median = Median(floors);
  state.counters["median_us_round_trip"] = trip_median * 1e6;
  state.counters["median_us_event_wait"] = floor_median * 1e6;
  state.counters["ratio_of_medians"] = floor_median > 0 ? trip_median / floor_median : 0;
  state.counters["mean_us_round_trip"] = trip_mean * 1e6;
  state.counters["mean_us_event_wait"] = floor_mean * 1e6;
}
// Fixed counts: on one oversubscribed CPU a round trip may take a time
// slice of the loops beside it.
BENCHMARK(CommandRoundTrip)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tacitune::bench
