// The leaks group: after a filter has been through a full round of use and
// is released, nothing of it is left: the module reports itself idle, and
// the platform's task memory, kernel handles, registry keys and memory
// allocators are back where they were.
#include <string>

#include "client/host_graph.h"
#include "client/monotonic_clock.h"
#include "platform/linux/public/memory_allocator_hooks.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"
#include "tools/check/stream_session.h"

namespace tacitune::host::check {
namespace {

// One round of what a graph does with a filter that stays unconnected.
Result<void> UseFilter(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return filter.TakeError();
  // The graph and the clock are held here until the function returns, so they outlive the filter's
  // use of them.
  RefPtr<client::HostGraph> graph;
  graph.Attach(client::HostGraph::Create());
  RefPtr<client::MonotonicClock> clock;
  clock.Attach(client::MonotonicClock::Create());
  // The results of these calls are not judged: the round only has to exercise the filter, and a
  // refusal along the way does not end it.
  TT_DO(probe, (*filter)->JoinFilterGraph(graph.Get(), u"Checked filter"));
  TT_DO(probe, (*filter)->SetSyncSource(clock.Get()));
  auto pins = probe.Pins(filter->Get());
  if (pins) {
    for (RefPtr<IPin>& pin : *pins) {
      RefPtr<IEnumMediaTypes> types;
      if (FAILED(TT_DO(probe, pin->EnumMediaTypes(types.Put()))) || !types) continue;
      // The bound ends the loop even when an enumerator never reports its end.
      for (int i = 0; i < 64; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        // Next answers S_OK only when it delivers the one type asked for; S_FALSE marks the end of
        // the list.
        if (TT_DO(probe, types->Next(1, &type, &fetched)) != S_OK || !type) break;
        TT_DO(probe, pin->QueryAccept(type));
        // A media type from Next belongs to the caller. The format block and the object it refers
        // to go before the structure that points to them; one left behind would be counted as the
        // filter's leak.
        if (type->pbFormat) CoTaskMemFree(type->pbFormat);
        if (type->pUnk) type->pUnk->Release();
        CoTaskMemFree(type);
      }
      // The id string is task memory that the caller frees, on success only.
      LPWSTR id = nullptr;
      if (SUCCEEDED(TT_DO(probe, pin->QueryId(&id)))) CoTaskMemFree(id);
    }
  }
  TT_DO(probe, (*filter)->Pause());
  TT_DO(probe, (*filter)->Run(0));
  TT_DO(probe, (*filter)->Stop());
  // A null graph tells the filter it has left, so it must come before the release, while the
  // filter can still be called.
  TT_DO(probe, (*filter)->JoinFilterGraph(nullptr, nullptr));
  // The pin references in pins are still held at this point and go when the function returns, so
  // the callers measure only after that.
  probe.Do("filter->Release()", [&] { filter->Reset(); });
  return Success();
}

Outcome ModuleIdle(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().can_unload_now) return Skipped("no DllCanUnloadNow");
  auto used = UseFilter(probe);
  // A round that could not start proves nothing about leaks, so the check is skipped and not
  // failed.
  if (!used) return Skipped(used.Error().message);
  const HRESULT hr = TT_DO(probe, (*module)->Entries().can_unload_now());
  if (auto failed = ExpectResult("DllCanUnloadNow() after everything is released", hr, S_OK)) return *failed;
  return Pass();
}

// One snapshot of the platform's outstanding counts. Two of them are compared with each other, not
// with zero, so what was already outstanding before the round does not matter.
struct Counters {
  LONG task_blocks;
  LONG handles;
  LONG keys;
  LONG allocators;
};

// The values are matched to the fields by position, and since all are LONG a swapped pair would
// still compile.
Counters Count() {
  return Counters{TacitunePlatformTaskBlocksOutstanding(), TacitunePlatformHandlesOutstanding(),
                  TacitunePlatformRegistryKeysOpen(), TacitunePlatformMemoryAllocatorsAlive()};
}

Outcome PlatformBalanced(Probe& probe) {
  auto module = probe.Module();
  if (!module) return Skipped(module.Error().message);
  // Taken once the module is at hand, so that what was outstanding by then is in both snapshots.
  const Counters before = Count();
  auto used = UseFilter(probe);
  if (!used) return Skipped(used.Error().message);
  const Counters after = Count();
  // A change in either direction fails. With 5 blocks before and 6 after, the outcome expects
  // "task-memory blocks: 5 as before" and has seen "6". The first counter that differs decides the
  // outcome.
  const auto compare = [](const char* what, LONG was, LONG is) -> std::optional<Outcome> {
    if (was == is) return std::nullopt;
    return Failed(std::string(what) + ": " + std::to_string(was) + " as before", std::to_string(is));
  };
  if (auto failed = compare("task-memory blocks", before.task_blocks, after.task_blocks)) return *failed;
  if (auto failed = compare("kernel handles", before.handles, after.handles)) return *failed;
  if (auto failed = compare("registry keys open", before.keys, after.keys)) return *failed;
  if (auto failed = compare("memory allocators alive", before.allocators, after.allocators)) return *failed;
  return Pass();
}

// A streamed round: connected, run to the end of the stream (or a bound),
// stopped, disconnected, released.
Result<void> StreamFilter(Probe& probe) {
  auto session = OpenSession(probe, MakeCom<RecordingPin>());
  if (!session) return session.TakeError();
  TT_DO(probe, session->filter->Pause());
  TT_DO(probe, session->filter->Run(0));
  // The wait's result is not used: a stream that has not ended after two seconds is closed all the
  // same.
  probe.Do("wait for end-of-stream", [&] { return session->input->WaitEndOfStream(std::chrono::milliseconds(2000)); });
  CloseSession(probe, *session);
  return Success();
}

Outcome StreamingBalanced(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().can_unload_now) return Skipped("no DllCanUnloadNow");
  // The session is opened and closed inside StreamFilter, so its pins and any worker fall between
  // the two snapshots.
  const Counters before = Count();
  auto streamed = StreamFilter(probe);
  if (!streamed) return Skipped(streamed.Error().message);
  const Counters after = Count();
  const HRESULT idle = TT_DO(probe, (*module)->Entries().can_unload_now());
  if (auto failed = ExpectResult("DllCanUnloadNow() after a streamed round", idle, S_OK)) return *failed;
  // Registry keys are not compared in this check; PlatformBalanced does that for the unconnected
  // round.
  if (after.handles != before.handles) {
    return Failed("kernel handles: " + std::to_string(before.handles) + " as before (the worker's closed)",
                  std::to_string(after.handles));
  }
  if (after.allocators != before.allocators) {
    return Failed("memory allocators alive: " + std::to_string(before.allocators) + " as before",
                  std::to_string(after.allocators));
  }
  if (after.task_blocks != before.task_blocks) {
    return Failed("task-memory blocks: " + std::to_string(before.task_blocks) + " as before",
                  std::to_string(after.task_blocks));
  }
  return Pass();
}

constexpr unsigned kBound = 5000;

constexpr CheckDefinition kChecks[] = {
    {"leaks.module-idle", Group::kLeaks, Severity::kCritical,
     "after a round of use and the release of everything, DllCanUnloadNow returns S_OK", ModuleIdle, kBound},
    {"leaks.platform-balanced", Group::kLeaks, Severity::kCritical,
     "after a round of use, the platform's task memory, handles, registry keys and allocators are as before",
     PlatformBalanced, kBound},
    {"leaks.streaming-balanced", Group::kLeaks, Severity::kCritical,
     "after a streamed round, the module is idle and the platform's handles, allocators and task memory are as "
     "before",
     StreamingBalanced, kBound},
};

}  // namespace

// The span refers to an array with static storage, so it stays valid after the return.
std::span<const CheckDefinition> LeakChecks() { return kChecks; }

}  // namespace tacitune::host::check
