// Many streams in one process: N of the module's filters, each connected to
// a sink pin of its own that takes every sample at once (its own graph, as
// far as a filter can tell), all paused at once and each streaming ten hours
// (360,000 buffers of 8,820 bytes) on its own worker thread. Beside it, in
// the same process, its floor: N threads that each zero-fill a buffer of
// the same size 360,000 times, started at once.
//
// For each N (1, the number of CPUs, four times that, 256) it reports:
// - the aggregate time from the first Pause to the last end of stream,
//   against the floor's time from the first thread start to the last join
//   (medians of the repetitions, each repetition running the two back to
//   back, in an order that turns);
//   and against a second floor that starts its zero-filling threads as the
//   filters' Pauses start their workers, one after the other, each start
//   waiting for the new thread's answer that it runs;
// - the resident set each streaming filter adds: VmRSS with all N workers
//   alive and done streaming (their stacks, the allocators' buffers, the
//   objects), less VmRSS before the first filter was made, over N; beside
//   it the same for the floor's threads;
// - Pause then Stop of all N at once (every Pause, then every Stop, the
//   filters streaming between) against N bare thread starts and joins
//   (CreateThread of an empty routine N times, then wait and close each),
//   and against N busy thread starts and stops: each new thread answers
//   its creator once it runs, as a worker answers Pause, then zero-fills
//   until all are told to end and joined. Once N reaches the CPUs, the
//   threads already streaming keep every CPU busy, and each new thread's
//   first run and each answer wait for a turn on a CPU; the busy floor
//   has the same wait, the bare one none.
//
// Each N runs in a child process of its own (this program run again with
// --one N), so that one N's memory is not another's. The parent prints the
// curve and, with --plot FILE, writes it as a small SVG.
//
// Usage: many_streams_bench [--repetitions R] [--hours H] [--plot FILE.svg] [--data FILE.tsv]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/silence_module.h"
#include "bench/zero_fill_floor.h"

namespace tacitune::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// VmRSS of this process, in KiB.
long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// N threads, each zero-filling its own buffer `count` times; seconds from
// the first thread's start to the last join, as the streams' time runs
// from the first Pause (which starts the first worker) to the last end of
// stream. *resident_kib, when given, is VmRSS while every thread is alive
// with its buffer touched.
double FloorRun(int n, long long count, long* resident_kib) {
  std::atomic<int> filled{0};
  std::atomic<bool> may_end{resident_kib == nullptr};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(n));
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      ZeroFillFloor floor(kBufferBytes);
      for (long long k = 0; k < count; ++k) floor.FillOnce();
      filled.fetch_add(1, std::memory_order_acq_rel);
      while (!may_end.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  if (resident_kib != nullptr) {
    while (filled.load(std::memory_order_acquire) < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
    *resident_kib = ResidentKib();
    may_end.store(true, std::memory_order_release);
  }
  for (auto& t : threads) t.join();
  return Seconds(start);
}

// The same floor with each thread started as Pause starts a worker: made by
// the platform's CreateThread, and the next one made only once it has
// answered that it runs; seconds from the first start to the last join,
// or negative on a failure.
struct FillingThread {
  HANDLE started = nullptr;
  long long count = 0;
};

DWORD TT_STDCALL FillRoutine(LPVOID parameter) {
  auto* self = static_cast<FillingThread*>(parameter);
  ZeroFillFloor floor(kBufferBytes);
  SetEvent(self->started);
  for (long long k = 0; k < self->count; ++k) floor.FillOnce();
  return 0;
}

double AwaitedFloorRun(int n, long long count) {
  std::vector<FillingThread> fillers(static_cast<size_t>(n));
  std::vector<HANDLE> threads;
  threads.reserve(fillers.size());
  for (auto& f : fillers) {
    f.started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    f.count = count;
  }
  bool ok = true;
  const auto start = Clock::now();
  for (auto& f : fillers) {
    const HANDLE t = CreateThread(nullptr, 0, FillRoutine, &f, 0, nullptr);
    if (t == nullptr) {
      ok = false;
      break;
    }
    threads.push_back(t);
    ok = WaitForSingleObject(f.started, 60'000) == WAIT_OBJECT_0 && ok;
  }
  for (HANDLE t : threads) {
    ok = WaitForSingleObject(t, 600'000) == WAIT_OBJECT_0 && ok;
    CloseHandle(t);
  }
  const double elapsed = Seconds(start);
  for (auto& f : fillers) CloseHandle(f.started);
  return ok ? elapsed : -1;
}

DWORD TT_STDCALL EmptyRoutine(LPVOID) { return 0; }

// N bare CreateThread calls, then each waited for and closed; negative on
// a failure.
double BareThreadsStartAndJoin(int n) {
  std::vector<HANDLE> threads(static_cast<size_t>(n));
  const auto start = Clock::now();
  for (auto& t : threads) {
    t = CreateThread(nullptr, 0, EmptyRoutine, nullptr, 0, nullptr);
    if (t == nullptr) return -1;
  }
  bool ok = true;
  for (HANDLE t : threads) {
    ok = WaitForSingleObject(t, 60'000) == WAIT_OBJECT_0 && ok;
    CloseHandle(t);
  }
  return ok ? Seconds(start) : -1;
}

// The same N starts and joins where each thread, like a streaming worker,
// answers its creator once it runs and then keeps its CPU busy zero-filling
// until it is told to end: each start waits for the new thread's answer
// (as Pause waits for the worker's), then all are told to end and joined
// (as Stop ends each worker). Negative on a failure.
struct BusyThread {
  HANDLE started = nullptr;
  std::atomic<bool>* stop = nullptr;
};

DWORD TT_STDCALL BusyRoutine(LPVOID parameter) {
  auto* self = static_cast<BusyThread*>(parameter);
  ZeroFillFloor floor(kBufferBytes);
  SetEvent(self->started);
  while (!self->stop->load(std::memory_order_acquire)) floor.FillOnce();
  return 0;
}

double BusyThreadsStartAndJoin(int n) {
  std::atomic<bool> stop{false};
  std::vector<BusyThread> busy(static_cast<size_t>(n));
  std::vector<HANDLE> threads;
  threads.reserve(busy.size());
  for (auto& b : busy) {
    b.started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    b.stop = &stop;
  }
  bool ok = true;
  const auto start = Clock::now();
  for (auto& b : busy) {
    const HANDLE t = CreateThread(nullptr, 0, BusyRoutine, &b, 0, nullptr);
    if (t == nullptr) {
      ok = false;
      break;
    }
    threads.push_back(t);
    ok = WaitForSingleObject(b.started, 60'000) == WAIT_OBJECT_0 && ok;
  }
  stop.store(true, std::memory_order_release);
  for (HANDLE t : threads) {
    ok = WaitForSingleObject(t, 60'000) == WAIT_OBJECT_0 && ok;
    CloseHandle(t);
  }
  const double elapsed = Seconds(start);
  for (auto& b : busy) CloseHandle(b.started);
  return ok ? elapsed : -1;
}

// One stream's bench side (the sink pin counts each sample it takes) on
// cache lines of its own, so that the sinks of neighbouring streams do not
// share a line that each writes per buffer.
struct alignas(64) Stream : ConnectedSilence {
  Stream(SilenceModule& module, double seconds) : ConnectedSilence(module, seconds) {}
};

struct Streams {
  std::vector<std::unique_ptr<Stream>> filters;
  std::string error;
};

bool PauseAll(Streams& s) {
  for (auto& f : s.filters) {
    f->Sink().ClearReceived();
    if (FAILED(f->Filter()->Pause())) return false;
  }
  return true;
}

void StopAll(Streams& s) {
  for (auto& f : s.filters) f->Filter()->Stop();
  // A stream may have ended before its Stop; its end-of-stream must not
  // answer the next stream's wait. Once Stop has returned the worker is
  // gone, so none comes later.
  for (auto& f : s.filters) f->Sink().WaitEndOfStream(0);
}

// Pause of all, then the wait for every end of stream; seconds, or negative.
double StreamAll(Streams& s, long long buffers) {
  const auto start = Clock::now();
  if (!PauseAll(s)) return -1;
  for (auto& f : s.filters) {
    if (!f->Sink().WaitEndOfStream(600'000)) return -1;
  }
  const double elapsed = Seconds(start);
  for (auto& f : s.filters) {
    if (f->Sink().Received() != buffers) return -1;
  }
  return elapsed;
}

// One N, in this process: prints one line "N ratio ... " for the parent.
int RunOne(int n, int repetitions, double hours) {
  const long long buffers = static_cast<long long>(hours * kBuffersPerHour + 0.5);
  SilenceModule module;
  if (!module.Error().empty()) {
    std::fprintf(stderr, "many_streams_bench: %s\n", module.Error().c_str());
    return 1;
  }
  // What the first stream of a process touches once (code, the heap's
  // first pages, the first thread's): taken before anything is counted.
  {
    ConnectedSilence warm_up(module, 0.1);
    double ignored = 0;
    if (!warm_up.Error().empty() || warm_up.StreamOnce(1, &ignored) != nullptr) {
      std::fprintf(stderr, "many_streams_bench: the warm-up stream failed\n");
      return 1;
    }
    FloorRun(1, 1, nullptr);
  }
  // The floor's memory first, in a process that has made no filter yet.
  const long before_floor = ResidentKib();
  long floor_resident = 0;
  FloorRun(n, 1, &floor_resident);
  const double floor_kib_each = static_cast<double>(floor_resident - before_floor) / n;

  const long before = ResidentKib();
  Streams s;
  s.filters.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    s.filters.push_back(std::make_unique<Stream>(module, hours * 3600.0));
    if (!s.filters.back()->Error().empty()) {
      std::fprintf(stderr, "many_streams_bench: filter %d: %s\n", i, s.filters.back()->Error().c_str());
      return 1;
    }
  }
  // The first stream also measures memory: every worker is alive, done and
  // holding its buffer until Stop.
  if (StreamAll(s, buffers) < 0) {
    std::fprintf(stderr, "many_streams_bench: a stream failed (N = %d)\n", n);
    return 1;
  }
  const long streaming = ResidentKib();
  StopAll(s);
  const double kib_each = static_cast<double>(streaming - before) / n;

  std::vector<double> ratios, stream_times, floor_times, cycle_ratios, cycle_times, bare_times, pause_times, busy_times,
      busy_ratios, awaited_times, awaited_ratios;
  for (int r = 0; r < repetitions; ++r) {
    double stream = 0;
    double floor = 0;
    if (r % 2 == 0) {
      stream = StreamAll(s, buffers);
      StopAll(s);
      floor = FloorRun(n, buffers, nullptr);
    } else {
      floor = FloorRun(n, buffers, nullptr);
      stream = StreamAll(s, buffers);
      StopAll(s);
    }
    const double awaited = AwaitedFloorRun(n, buffers);
    if (stream < 0 || awaited < 0) {
      std::fprintf(stderr, "many_streams_bench: a stream or the awaited floor failed (N = %d)\n", n);
      return 1;
    }
    awaited_times.push_back(awaited);
    awaited_ratios.push_back(stream / awaited);
    stream_times.push_back(stream);
    floor_times.push_back(floor);
    ratios.push_back(stream / floor);

    // Pause then Stop of all at once, beside N bare thread starts and joins.
    const auto start = Clock::now();
    if (!PauseAll(s)) return 1;
    pause_times.push_back(Seconds(start));
    StopAll(s);
    const double cycle = Seconds(start);
    const double bare = BareThreadsStartAndJoin(n);
    if (bare < 0) {
      std::fprintf(stderr, "many_streams_bench: bare threads failed (N = %d)\n", n);
      return 1;
    }
    const double busy = BusyThreadsStartAndJoin(n);
    if (busy < 0) {
      std::fprintf(stderr, "many_streams_bench: busy threads failed (N = %d)\n", n);
      return 1;
    }
    cycle_times.push_back(cycle);
    bare_times.push_back(bare);
    busy_times.push_back(busy);
    cycle_ratios.push_back(cycle / bare);
    busy_ratios.push_back(cycle / busy);
  }
  std::printf("%d %.4f %.2f %.2f %.1f %.1f %.4f %.1f %.1f %.1f %.4f %.1f %.4f %.2f\n", n, Median(ratios),
              Median(stream_times) * 1e3, Median(floor_times) * 1e3, kib_each, floor_kib_each, Median(cycle_ratios),
              Median(cycle_times) * 1e6, Median(bare_times) * 1e6, Median(pause_times) * 1e6, Median(busy_ratios),
              Median(busy_times) * 1e6, Median(awaited_ratios), Median(awaited_times) * 1e3);
  return 0;
}

struct Point {
  int n = 0;
  double ratio = 0, stream_ms = 0, floor_ms = 0, kib_each = 0, floor_kib_each = 0, cycle_ratio = 0, cycle_us = 0,
         bare_us = 0, pause_us = 0, busy_ratio = 0, busy_us = 0, awaited_ratio = 0, awaited_ms = 0;
};

// A plain SVG of the curve: the time ratio and the Pause-Stop ratio on the
// left axis, the KiB per filter on the right, N on a log axis.
void WritePlot(const std::string& path, const std::vector<Point>& points, const std::string& caption) {
  const double w = 640, h = 466, left = 70, right = 70, top = 106, bottom = 60;
  const double pw = w - left - right, ph = h - top - bottom;
  double max_ratio = 2.5, max_kib = 256;  // room above the 2x goal line
  for (const Point& p : points) {
    max_ratio = std::max({max_ratio, p.ratio, p.busy_ratio});
    max_kib = std::max(max_kib, p.kib_each);
  }
  max_ratio = std::ceil(max_ratio * 2) / 2;
  const double log_min = 0, log_max = std::log2(std::max(256, points.empty() ? 256 : points.back().n));
  // The legend goes above the plot, clear of the points.
  auto x = [&](int n) { return left + (std::log2(n) - log_min) / (log_max - log_min) * pw; };
  auto yr = [&](double r) { return top + ph - r / max_ratio * ph; };
  auto yk = [&](double k) { return top + ph - k / max_kib * ph; };
  std::ofstream out(path);
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out << "<text x=\"" << w / 2
      << "\" y=\"20\" text-anchor=\"middle\" font-size=\"14\">Many streams in one process: " << caption << "</text>\n";
  out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << pw << "\" height=\"" << ph
      << "\" fill=\"none\" stroke=\"black\"/>\n";
  for (double r = 0; r <= max_ratio + 1e-9; r += 0.5) {
    out << "<line x1=\"" << left << "\" x2=\"" << left + pw << "\" y1=\"" << yr(r) << "\" y2=\"" << yr(r)
        << "\" stroke=\"#ddd\"/><text x=\"" << left - 6 << "\" y=\"" << yr(r) + 4 << "\" text-anchor=\"end\">" << r
        << "x</text>\n";
  }
  for (int k = 0; k <= 4; ++k) {
    const double kib = max_kib * k / 4;
    out << "<text x=\"" << left + pw + 6 << "\" y=\"" << yk(kib) + 4 << "\" fill=\"#b35900\">" << static_cast<int>(kib)
        << " KiB</text>\n";
  }
  for (const Point& p : points) {
    out << "<text x=\"" << x(p.n) << "\" y=\"" << top + ph + 16 << "\" text-anchor=\"middle\">" << p.n << "</text>\n";
  }
  out << "<text x=\"" << left + pw / 2 << "\" y=\"" << h - 20
      << "\" text-anchor=\"middle\">N filters streaming at once (log scale)</text>\n";
  // The goals: 1.5x for the time, 2x for Pause-Stop, 256 KiB per filter.
  out << "<line x1=\"" << left << "\" x2=\"" << left + pw << "\" y1=\"" << yr(1.5) << "\" y2=\"" << yr(1.5)
      << "\" stroke=\"#1f77b4\" stroke-dasharray=\"4 4\"/>\n";
  out << "<line x1=\"" << left << "\" x2=\"" << left + pw << "\" y1=\"" << yr(2.0) << "\" y2=\"" << yr(2.0)
      << "\" stroke=\"#2ca02c\" stroke-dasharray=\"4 4\"/>\n";
  auto series = [&](const char* colour, auto value, auto y) {
    out << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\" points=\"";
    for (const Point& p : points) out << x(p.n) << "," << y(value(p)) << " ";
    out << "\"/>\n";
    for (const Point& p : points) {
      out << "<circle cx=\"" << x(p.n) << "\" cy=\"" << y(value(p)) << "\" r=\"3.5\" fill=\"" << colour << "\"/>\n";
    }
  };
  series(
      "#1f77b4", [](const Point& p) { return p.ratio; }, yr);
  series(
      "#9ecae1", [](const Point& p) { return p.awaited_ratio; }, yr);
  series(
      "#2ca02c", [](const Point& p) { return p.busy_ratio; }, yr);
  series(
      "#b35900", [](const Point& p) { return p.kib_each; }, yk);
  const double ly = 42;
  const char* labels[] = {"time / N zero-filling threads (goal 1.5x, dashed)",
                          "time / the same, each start awaited as Pause awaits its worker",
                          "Pause+Stop of all / N busy thread starts+stops (2x dashed)",
                          "resident KiB per streaming filter (right axis; goal 256)"};
  const char* colours[] = {"#1f77b4", "#9ecae1", "#2ca02c", "#b35900"};
  for (int i = 0; i < 4; ++i) {
    out << "<rect x=\"" << left + 10 << "\" y=\"" << ly + 16 * i - 9 << "\" width=\"10\" height=\"10\" fill=\""
        << colours[i] << "\"/><text x=\"" << left + 26 << "\" y=\"" << ly + 16 * i << "\">" << labels[i] << "</text>\n";
  }
  out << "</svg>\n";
}

int RunAll(int repetitions, double hours, const std::string& plot, const std::string& data) {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> ns = {1, cpus, 4 * cpus, 256};
  std::sort(ns.begin(), ns.end());
  ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("many streams: %.0f h each (%lld buffers of %u bytes), %d repetitions; %d CPUs; load average %.2f\n",
              hours, static_cast<long long>(hours * kBuffersPerHour + 0.5), kBufferBytes, repetitions, cpus, load[0]);
  std::printf("%5s %8s %10s %9s %9s %9s %10s %10s %11s %10s %10s %11s %10s %10s\n", "N", "ratio", "streams", "floor",
              "awaited", "ratio", "KiB/filter", "KiB/thread", "Pause+Stop", "of it Pause", "N starts", "/ N starts",
              "N busy", "/ N busy");
  std::printf("%5s %8s %10s %9s %9s %9s %10s %10s %11s %10s %10s %11s %10s %10s\n", "", "", "ms", "ms", "floor ms", "",
              "", "", "us", "us", "+joins us", "", "starts us", "");
  std::vector<Point> points;
  for (int n : ns) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      const std::string n_text = std::to_string(n), r_text = std::to_string(repetitions),
                        h_text = std::to_string(hours);
      execl("/proc/self/exe", "many_streams_bench", "--one", n_text.c_str(), "--repetitions", r_text.c_str(), "--hours",
            h_text.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    std::string line;
    char chunk[512];
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) line.append(chunk, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Point p;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &p.n, &p.ratio,
                    &p.stream_ms, &p.floor_ms, &p.kib_each, &p.floor_kib_each, &p.cycle_ratio, &p.cycle_us, &p.bare_us,
                    &p.pause_us, &p.busy_ratio, &p.busy_us, &p.awaited_ratio, &p.awaited_ms) != 14) {
      std::fprintf(stderr, "many_streams_bench: N = %d failed\n", n);
      return 1;
    }
    std::printf("%5d %7.3fx %10.1f %9.1f %9.1f %8.3fx %10.1f %10.1f %11.0f %10.0f %10.0f %10.1fx %10.0f %9.2fx\n", p.n,
                p.ratio, p.stream_ms, p.floor_ms, p.awaited_ms, p.awaited_ratio, p.kib_each, p.floor_kib_each,
                p.cycle_us, p.pause_us, p.bare_us, p.cycle_ratio, p.busy_us, p.busy_ratio);
    std::fflush(stdout);
    points.push_back(p);
  }
  const double load_before = load[0];
  getloadavg(load, 3);
  std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (!data.empty()) {
    std::ofstream out(data);
    out << "N\tratio\tstreams_ms\tfloor_ms\tkib_per_filter\tkib_per_floor_thread\tpause_stop_us\tpause_us\t"
           "thread_starts_joins_us\tpause_stop_ratio\tbusy_starts_stops_us\tpause_stop_busy_ratio\t"
           "awaited_floor_ms\tawaited_ratio\n";
    for (const Point& p : points) {
      out << p.n << '\t' << p.ratio << '\t' << p.stream_ms << '\t' << p.floor_ms << '\t' << p.kib_each << '\t'
          << p.floor_kib_each << '\t' << p.cycle_us << '\t' << p.pause_us << '\t' << p.bare_us << '\t' << p.cycle_ratio
          << '\t' << p.busy_us << '\t' << p.busy_ratio << '\t' << p.awaited_ms << '\t' << p.awaited_ratio << '\n';
    }
  }
  if (!plot.empty()) {
    char caption[160];
    std::snprintf(caption, sizeof caption, "%d CPUs, %.0f h per stream, load %.1f before, %.1f after", cpus, hours,
                  load_before, load[0]);
    WritePlot(plot, points, caption);
  }
  return 0;
}

}  // namespace
}  // namespace tacitune::bench

int main(int argc, char** argv) {
  int one = 0;
  int repetitions = 5;
  double hours = 10;
  std::string plot;
  std::string data;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--one") {
      one = std::atoi(argv[i + 1]);
    } else if (flag == "--repetitions") {
      repetitions = std::atoi(argv[i + 1]);
    } else if (flag == "--hours") {
      hours = std::atof(argv[i + 1]);
    } else if (flag == "--plot") {
      plot = argv[i + 1];
    } else if (flag == "--data") {
      data = argv[i + 1];
    } else {
      break;
    }
  }
  if (argc % 2 == 0 || repetitions < 1 || repetitions > 1000 || !(hours > 0 && hours <= 1000) || one < 0 ||
      one > 4096) {
    std::fprintf(stderr,
                 "usage: many_streams_bench [--repetitions R (1-1000)] [--hours H] [--plot FILE.svg] "
                 "[--data FILE.tsv]\n");
    return 2;
  }
  if (one > 0) return tacitune::bench::RunOne(one, repetitions, hours);
  return tacitune::bench::RunAll(repetitions, hours, plot, data);
}
