// Memory: the heap that one created, connected filter holds (with the
// allocator's buffer it agreed), and the peak resident memory of the host
// rendering one second against ten hours of silence. The second must not
// grow with the stream's length: nothing per buffer may stay behind.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/silence_module.h"

extern char** environ;

namespace tacitune::bench {
namespace {

constexpr char kNoThreadCache[] = "glibc.malloc.tcache_count=0";

// glibc's per-thread cache keeps freed chunks counted as in use, which hides
// what a creation takes. Tunables are read only at start-up, so the binary
// runs itself again without the cache before any benchmark starts.
[[maybe_unused]] const bool thread_cache_off = [] {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, kNoThreadCache) != nullptr) return true;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<char*> argv;
  for (std::size_t at = 0; at < text.size(); at += std::strlen(&text[at]) + 1) argv.push_back(&text[at]);
  argv.push_back(nullptr);
  setenv("GLIBC_TUNABLES", kNoThreadCache, 1);
  execv("/proc/self/exe", argv.data());
  return false;  // could not run again: the heap figures are marked
}();

long long HeapInUse() { return static_cast<long long>(mallinfo2().uordblks); }

// Heap bytes gained by creating a filter (and, when asked, connecting it),
// measured on this thread's arena while nothing else allocates.
void HeapHeldByOneFilter(benchmark::State& state) {
  const bool connect = state.range(0) != 0;
  SilenceModule module;
  if (!module.Error().empty()) {
    state.SkipWithError(module.Error().c_str());
    return;
  }
  if (!thread_cache_off) {
    state.SkipWithError("could not disable glibc's thread cache (GLIBC_TUNABLES)");
    return;
  }
  RefPtr<SinkPin> sink = MakeCom<SinkPin>();
  long long held = 0;
  for (auto _ : state) {
    const long long before = HeapInUse();
    IBaseFilter* filter = nullptr;
    IPin* output = nullptr;
    std::string why;
    if (!module.CreateFilter(&filter, &output, &why)) {
      if (filter != nullptr) filter->Release();
      state.SkipWithError(why.c_str());
      break;
    }
    if (connect && FAILED(output->Connect(sink->AsPin(), nullptr))) {
      filter->Release();
      state.SkipWithError("Connect failed");
      break;
    }
    held = HeapInUse() - before;
    if (connect) {
      output->Disconnect();
      sink->Disconnect();
    }
    filter->Release();
  }
  state.counters["heap_bytes_held"] = static_cast<double>(held);
}
BENCHMARK(HeapHeldByOneFilter)->ArgName("connected")->Arg(0)->Arg(1)->Iterations(20);

// Runs `tacitune render --null --seconds <seconds>` and returns its peak
// resident set in kilobytes, or -1 when it could not run or failed.
long long PeakResidentKilobytes(const char* seconds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char tool[] = TACITUNE_TOOL_PATH;
  char render[] = "render";
  char null_sink[] = "--null";
  char seconds_flag[] = "--seconds";
  std::string seconds_value = seconds;
  char* argv[] = {tool, render, null_sink, seconds_flag, seconds_value.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, tool, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void HostPeakResidentMemory(benchmark::State& state) {
  long long one_second = 0;
  long long ten_hours = 0;
  for (auto _ : state) {
    one_second = PeakResidentKilobytes("1");
    ten_hours = PeakResidentKilobytes("36000");
    if (one_second <= 0 || ten_hours <= 0) {
      state.SkipWithError("the tool did not render; build it (the module beside it) first");
      break;
    }
  }
  state.counters["max_rss_kb_1s"] = static_cast<double>(one_second);
  state.counters["max_rss_kb_10h"] = static_cast<double>(ten_hours);
  if (one_second > 0) state.counters["growth_ratio"] = static_cast<double>(ten_hours) / static_cast<double>(one_second);
}
BENCHMARK(HostPeakResidentMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tacitune::bench
