// The peer group: downstream peers that are hostile but legal. A peer may
// call back into the source's pin, its filter and fresh enumerators from
// Receive and EndOfStream, also while Stop waits for the streaming thread;
// it may propose an allocator that fails Commit, GetBuffer or Decommit, or
// whose samples have no data pointer; and the graph may leave mid-stream.
// None of it may hang Stop, crash, or deliver what could not be made.
//
// The callbacks run on the source's streaming thread: they are noted in the
// trace (one line each, before the call, so a hang shows which), not
// traced as calls, which belong to the checking thread.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"
#include "tools/check/hostile_allocator.h"
#include "tools/check/stream_session.h"
#include "tools/media_type_text.h"

namespace tacitune::host::check {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstSamples{2000};
// How long a held callback waits before it calls, so that Stop is by then
// waiting for the streaming thread, with whatever locks it holds.
constexpr milliseconds kLetStopBegin{100};
// The samples after which Receive holds the stream until the check stops it.
constexpr size_t kHeldAt = 3;

// What a callback may touch, held by the check for the whole session.
struct Callee {
  IBaseFilter* filter;
  IPin* output;
  AM_MEDIA_TYPE* type;  // the connection's
};

struct Callback {
  const char* what;
  void (*call)(const Callee& callee);
};

void QueryAcceptBack(const Callee& c) { c.output->QueryAccept(c.type); }
void ConnectionTypeBack(const Callee& c) {
  AM_MEDIA_TYPE type{};
  if (SUCCEEDED(c.output->ConnectionMediaType(&type))) {
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    if (type.pUnk) type.pUnk->Release();
  }
}
void PinInfoBack(const Callee& c) {
  PIN_INFO info{};
  if (SUCCEEDED(c.output->QueryPinInfo(&info)) && info.pFilter) info.pFilter->Release();
}
void ConnectedToBack(const Callee& c) {
  IPin* peer = nullptr;
  if (SUCCEEDED(c.output->ConnectedTo(&peer)) && peer) peer->Release();
}
void FilterStateBack(const Callee& c) {
  FILTER_STATE state = State_Stopped;
  c.filter->GetState(0, &state);
}
void FilterInfoBack(const Callee& c) {
  FILTER_INFO info{};
  if (SUCCEEDED(c.filter->QueryFilterInfo(&info)) && info.pGraph) info.pGraph->Release();
}
void EnumPinsBack(const Callee& c) {
  IEnumPins* pins = nullptr;
  if (FAILED(c.filter->EnumPins(&pins)) || !pins) return;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  if (pins->Next(1, &pin, &fetched) == S_OK && pin) pin->Release();
  pins->Release();
}
void EnumMediaTypesBack(const Callee& c) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(c.output->EnumMediaTypes(&types)) || !types) return;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  if (types->Next(1, &type, &fetched) == S_OK) DiscardTaskType(type);
  types->Release();
}
void FindPinBack(const Callee& c) {
  LPWSTR id = nullptr;
  if (FAILED(c.output->QueryId(&id)) || !id) return;
  IPin* found = nullptr;
  if (SUCCEEDED(c.filter->FindPin(id, &found)) && found) found->Release();
  CoTaskMemFree(id);
}

constexpr Callback kCallbacks[] = {
    {"QueryAccept(connection type)", QueryAcceptBack},
    {"ConnectionMediaType", ConnectionTypeBack},
    {"QueryPinInfo", PinInfoBack},
    {"ConnectedTo", ConnectedToBack},
    {"filter GetState(0)", FilterStateBack},
    {"filter QueryFilterInfo", FilterInfoBack},
    {"filter EnumPins + Next", EnumPinsBack},
    {"EnumMediaTypes + Next", EnumMediaTypesBack},
    {"QueryId + filter FindPin", FindPinBack},
};

// A gate the streaming thread waits at (bounded) until the check opens it.
class Gate {
 public:
  void Open() { open_.store(true); }
  bool IsOpen() const { return open_.load(); }
  // True if opened within the bound.
  bool Wait(milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!open_.load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

 private:
  std::atomic<bool> open_{false};
};

struct HeldSession {
  StreamSession session;
  AM_MEDIA_TYPE type{};
  ~HeldSession() {
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    if (type.pUnk) type.pUnk->Release();
  }
};

// Calls `callbacks` from the streaming thread while Stop waits for it: from
// Receive (the delivery after kHeldAt samples waits until Stop has begun)
// or from EndOfStream (which waits likewise). Passes when Stop returns; the
// watchdog turns a Stop that never does into the failure.
Outcome CallBackDuringStop(Probe& probe, const Callback* callbacks, size_t count, bool from_end_of_stream) {
  HeldSession held;
  auto session = OpenSession(probe, MakeCom<RecordingPin>());
  if (!session) return Skipped(session.Error().message);
  held.session = session.Take();
  StreamSession& s = held.session;
  TT_DO(probe, s.output->ConnectionMediaType(&held.type));
  const Callee callee{s.filter.Get(), s.output.Get(), &held.type};
  Gate stopping;
  std::atomic<int> during_stop{0};
  std::atomic<size_t> received{0};
  const auto call_all = [&] {
    for (size_t i = 0; i < count; ++i) {
      if (stopping.IsOpen()) probe.Note("the streaming thread calls back: %s", callbacks[i].what);
      callbacks[i].call(callee);
    }
  };
  const auto hold_then_call = [&] {
    // Only the first held delivery waits; later ones just call.
    if (stopping.Wait(milliseconds(3000))) {
      if (during_stop.fetch_add(1) == 0) std::this_thread::sleep_for(kLetStopBegin);
    }
    call_all();
  };
  if (from_end_of_stream) {
    s.input->SetHooks(nullptr, hold_then_call);
  } else {
    s.input->SetHooks(
        [&] {
          if (received.fetch_add(1) + 1 < kHeldAt) {
            call_all();
            return;
          }
          hold_then_call();
        },
        nullptr);
  }
  HRESULT hr = TT_DO(probe, s.filter->Pause());
  if (SUCCEEDED(hr)) hr = TT_DO(probe, s.filter->Run(0));
  const bool reached =
      from_end_of_stream
          ? probe.Do("wait for end-of-stream", [&] { return s.input->WaitEndOfStream(kFirstSamples * 2); })
          : probe.Do("wait for samples", [&] { return s.input->WaitSamples(kHeldAt, kFirstSamples, false); });
  stopping.Open();
  TT_DO(probe, s.filter->Stop());
  s.input->DropHooks();
  CloseSession(probe, s);
  if (FAILED(hr)) return Skipped("the filter does not run: " + ResultText(hr));
  if (!reached || during_stop.load() == 0) {
    return Skipped(from_end_of_stream ? "no end-of-stream arrived" : "the stream ended before it could be held");
  }
  return Pass();
}

template <size_t kIndex>
Outcome FromReceive(Probe& probe) {
  return CallBackDuringStop(probe, &kCallbacks[kIndex], 1, false);
}

// From EndOfStream: the pin's own information, the filter's state, and a
// fresh enumerator of each kind.
constexpr Callback kEndOfStreamCallbacks[] = {
    {"QueryPinInfo", PinInfoBack},
    {"filter GetState(0)", FilterStateBack},
    {"filter EnumPins + Next", EnumPinsBack},
    {"EnumMediaTypes + Next", EnumMediaTypesBack},
};

Outcome FromEndOfStream(Probe& probe) {
  return CallBackDuringStop(probe, kEndOfStreamCallbacks, std::size(kEndOfStreamCallbacks), true);
}

// A session whose peer proposes a hostile allocator; Skipped when the
// filter chose another.
Result<StreamSession> WithAllocator(Probe& probe, const AllocatorFaults& faults) {
  RefPtr<RecordingPin> input = MakeCom<RecordingPin>();
  if (!input) return Fail(E_OUTOFMEMORY, "out of memory");
  RefPtr<HostileAllocator> allocator = HostileAllocator::Create(faults);
  if (!allocator) return Fail(0, "no platform memory allocator to wrap");
  input->proposed_allocator.Copy(allocator.Get());
  auto session = OpenSession(probe, std::move(input));
  if (!session) return session.TakeError();
  if (session->input->Allocator().Get() != static_cast<IMemAllocator*>(allocator.Get())) {
    CloseSession(probe, *session);
    return Fail(0, "the filter did not take the peer's allocator");
  }
  return session;
}

Outcome CommitFails(Probe& probe) {
  AllocatorFaults faults;
  faults.commit_fails = true;
  auto session = WithAllocator(probe, faults);
  if (!session) return Skipped(session.Error().message);
  const HRESULT paused = TT_DO(probe, session->filter->Pause());
  probe.Do("wait for quiet", [&] { return session->input->WaitQuiet(milliseconds(100), milliseconds(1000)); });
  const size_t delivered = session->input->Samples().size();
  CloseSession(probe, *session);
  if (SUCCEEDED(paused) && delivered > 0) {
    return Failed("nothing delivered from an allocator that could not commit", std::to_string(delivered) + " samples");
  }
  return Pass();
}

Outcome GetBufferFails(Probe& probe) {
  AllocatorFaults faults;
  faults.get_buffer_fails = true;
  auto session = WithAllocator(probe, faults);
  if (!session) return Skipped(session.Error().message);
  TT_DO(probe, session->filter->Pause());
  TT_DO(probe, session->filter->Run(0));
  std::this_thread::sleep_for(milliseconds(50));
  TT_DO(probe, session->filter->Stop());
  const size_t delivered = session->input->Samples().size();
  CloseSession(probe, *session);
  if (delivered > 0) return Failed("no sample without a buffer", std::to_string(delivered) + " samples");
  return Pass();
}

Outcome DecommitFails(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().can_unload_now) return Skipped("no DllCanUnloadNow");
  AllocatorFaults faults;
  faults.decommit_fails = true;
  {
    auto session = WithAllocator(probe, faults);
    if (!session) return Skipped(session.Error().message);
    TT_DO(probe, session->filter->Pause());
    TT_DO(probe, session->filter->Run(0));
    probe.Do("wait for samples", [&] { return session->input->WaitSamples(3, kFirstSamples); });
    TT_DO(probe, session->filter->Stop());
    session->input->MarkStopped();
    probe.Do("wait for quiet", [&] { return session->input->WaitQuiet(milliseconds(100), milliseconds(1000)); });
    // Samples: a worker let go of by a Stop whose decommit failed must not
    // deliver what it took meanwhile.
    const int late = session->input->SamplesAfterStop();
    CloseSession(probe, *session);
    if (late > 0) return Failed("no sample after a Stop whose decommit failed", std::to_string(late));
  }
  // Whatever the source let go of ends and leaves nothing alive.
  for (int i = 0; i < 100; ++i) {
    if ((*module)->Entries().can_unload_now() == S_OK) return Pass();
    std::this_thread::sleep_for(milliseconds(10));
  }
  return Failed("the module idle after everything is released", "DllCanUnloadNow stayed S_FALSE for 1 s");
}

Outcome PointerFails(Probe& probe) {
  AllocatorFaults faults;
  faults.pointer_fails = true;
  auto session = WithAllocator(probe, faults);
  if (!session) return Skipped(session.Error().message);
  TT_DO(probe, session->filter->Pause());
  TT_DO(probe, session->filter->Run(0));
  probe.Do("wait for quiet", [&] { return session->input->WaitQuiet(milliseconds(100), milliseconds(1000)); });
  TT_DO(probe, session->filter->Stop());
  const size_t delivered = session->input->Samples().size();
  CloseSession(probe, *session);
  if (delivered > 0) {
    return Failed("no sample delivered whose data could not be written", std::to_string(delivered) + " samples");
  }
  return Pass();
}

Outcome GraphLeavesMidStream(Probe& probe) {
  RefPtr<RecordingPin> input = MakeCom<RecordingPin>();
  RefPtr<HostileAllocator> allocator = HostileAllocator::Create(AllocatorFaults{});
  if (!input || !allocator) return Skipped("no platform memory allocator to wrap");
  input->proposed_allocator.Copy(allocator.Get());
  auto session = OpenSession(probe, std::move(input));
  if (!session) return Skipped(session.Error().message);
  StreamSession& s = *session;
  const bool ours = s.input->Allocator().Get() == static_cast<IMemAllocator*>(allocator.Get());
  Gate left;
  std::atomic<size_t> received{0};
  s.input->SetHooks(
      [&] {
        if (received.fetch_add(1) + 1 == kHeldAt) left.Wait(milliseconds(3000));
      },
      nullptr);
  TT_DO(probe, s.filter->Pause());
  TT_DO(probe, s.filter->Run(0));
  const bool reached =
      probe.Do("wait for samples", [&] { return s.input->WaitSamples(kHeldAt, kFirstSamples, false); });
  TT_DO(probe, s.filter->JoinFilterGraph(nullptr, nullptr));
  // What the graph heard while it was a member does not count.
  while (s.graph->WaitEvent(milliseconds(0))) {
  }
  // Then the stream meets a failure, which a source reports to its graph:
  // to none, now.
  if (ours) probe.Do("the allocator's samples lose their data pointers", [&] { allocator->FailPointersFromNow(); });
  left.Open();
  probe.Do("wait for end-of-stream", [&] { return s.input->WaitEndOfStream(milliseconds(4000)); });
  probe.Do("wait for quiet", [&] { return s.input->WaitQuiet(milliseconds(100), milliseconds(1000)); });
  const auto late = s.graph->WaitEvent(milliseconds(0));
  s.input->DropHooks();
  CloseSession(probe, s);
  if (!reached) return Skipped("the stream ended before the graph could leave");
  if (late) {
    return Failed("no event reaches a graph the filter has left",
                  "event " + std::to_string(late->code) + " reached it");
  }
  return Pass();
}

constexpr unsigned kBound = 6000;

#define TT_FROM_RECEIVE(id, index, what)                                                              \
  {                                                                                                   \
    "peer." id "-from-receive", Group::kPeer, Severity::kCritical,                                    \
        "a downstream pin that calls " what " from Receive, also while Stop waits, never hangs Stop", \
        FromReceive<index>, kBound                                                                    \
  }

constexpr CheckDefinition kChecks[] = {
    TT_FROM_RECEIVE("query-accept", 0, "QueryAccept"),
    TT_FROM_RECEIVE("connection-type", 1, "ConnectionMediaType"),
    TT_FROM_RECEIVE("pin-info", 2, "QueryPinInfo"),
    TT_FROM_RECEIVE("connected-to", 3, "ConnectedTo"),
    TT_FROM_RECEIVE("filter-state", 4, "the filter's GetState"),
    TT_FROM_RECEIVE("filter-info", 5, "the filter's QueryFilterInfo"),
    TT_FROM_RECEIVE("enum-pins", 6, "a fresh pin enumerator"),
    TT_FROM_RECEIVE("enum-media-types", 7, "a fresh media-type enumerator"),
    TT_FROM_RECEIVE("find-pin", 8, "QueryId and the filter's FindPin"),
    {"peer.calls-from-end-of-stream", Group::kPeer, Severity::kCritical,
     "a downstream pin that calls QueryPinInfo, the filter's GetState and fresh enumerators from EndOfStream, also "
     "while Stop waits, never hangs Stop",
     FromEndOfStream, kBound},
    {"peer.allocator-commit-fails", Group::kPeer, Severity::kCritical,
     "with a peer's allocator whose Commit fails, Pause fails or delivers nothing, and Stop returns", CommitFails,
     kBound},
    {"peer.allocator-get-buffer-fails", Group::kPeer, Severity::kCritical,
     "with a peer's allocator whose GetBuffer fails, nothing is delivered and Stop returns", GetBufferFails, kBound},
    {"peer.allocator-decommit-fails", Group::kPeer, Severity::kCritical,
     "with a peer's allocator whose Decommit fails, Stop returns, no sample follows it, and the module ends idle",
     DecommitFails, kBound},
    {"peer.sample-pointer-fails", Group::kPeer, Severity::kCritical,
     "samples whose GetPointer fails are never delivered, and Stop returns", PointerFails, kBound},
    {"peer.graph-left-mid-stream", Group::kPeer, Severity::kCritical,
     "a graph the filter leaves mid-stream hears nothing more from it, not even of a failure that follows",
     GraphLeavesMidStream, kBound},
};

}  // namespace

std::span<const CheckDefinition> PeerChecks() { return kChecks; }

}  // namespace tacitune::host::check
