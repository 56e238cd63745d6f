// Fuzzed call sequences on the real silence filter: connection, state
// changes, lengths, graph membership, the two enumerators (Next, Skip,
// Clone, Reset), the info queries and extra references taken and dropped in
// any order, and out-of-memory or out-of-resources faults injected at any
// point. After each sequence the filter is stopped and released and
// every reference, block and handle must be back where it started.
//
// The peers are hostile but legal: the downstream pin and the graph call
// back into the filter, its pin and fresh enumerators from the streaming
// thread (inside Receive, EndOfStream and the graph's Notify); the
// downstream's own allocator fails Commit, Decommit or GetBuffer, or hands
// out samples whose GetPointer fails; the graph is left or replaced while
// the filter streams. A watchdog turns a sequence that hangs (a deadlock
// between the streaming thread and the caller) into a crash.
//
// Streaming is bounded: lengths map into 0..0.5 s, and a running filter
// pushes to a pin that takes each buffer at once (there is no clock).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/silence_harness.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/fault_injection.h"
#include "tests/support/scripted_allocator.h"
#include "tests/support/test_media_types.h"

namespace tacitune::fuzz {
namespace {

using testing::FakeGraph;
using testing::FakeInputPin;
using testing::MakeDouble;
using testing::ScriptedAllocator;

constexpr std::size_t kMaxHeld = 6;

// An input that runs longer than this is taken for a hang. The longest
// honest sequence streams a few seconds of silence in all.
constexpr auto kHangLimit = std::chrono::seconds(30);

// Aborts the process when one input runs past kHangLimit, so the fuzzer
// (and the corpus replay) reports a deadlock as a crash instead of waiting
// on it. One thread for the process, never joined.
class Watchdog {
 public:
  static Watchdog& Instance() {
    static auto* watchdog = new Watchdog;  // never destroyed: its thread outlives main
    return *watchdog;
  }
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

 private:
  Watchdog() {
    std::thread([this] { Watch(); }).detach();
  }
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(200));
      if (running_ && std::chrono::steady_clock::now() - started_ > kHangLimit) {
        std::fprintf(stderr, "hang: one input ran for more than %lld s\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kHangLimit).count()));
        std::abort();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // never notified; the waits time out
  bool running_ = false;
  std::chrono::steady_clock::time_point started_;
};

// The objects a hostile peer calls back into.
struct Targets {
  IBaseFilter* filter;
  IPin* pin;
  ISilenceLength* length;
  IPin* downstream;
  const AM_MEDIA_TYPE* pcm;
};

// One call into the filter, its pin or a fresh enumerator, made by a peer
// from the streaming thread. Each is legal there; each must come back,
// with sound results when it succeeds (faults may make any of them fail).
void Reenter(unsigned kind, const Targets& t) {
  switch (kind % 10) {
    case 0: {
      PIN_INFO info{};
      if (SUCCEEDED(t.pin->QueryPinInfo(&info))) {
        FUZZ_CHECK(info.dir == PINDIR_OUTPUT && info.pFilter == t.filter);
        info.pFilter->Release();
      }
      break;
    }
    case 1: {
      AM_MEDIA_TYPE type{};
      if (t.pin->ConnectionMediaType(&type) == S_OK) ReleaseTypeContents(type);
      break;
    }
    case 2: {
      IPin* peer = nullptr;
      if (t.pin->ConnectedTo(&peer) == S_OK) {
        FUZZ_CHECK(peer == t.downstream);
        peer->Release();
      } else {
        FUZZ_CHECK(peer == nullptr);
      }
      break;
    }
    case 3: {
      RefPtr<IEnumMediaTypes> types;
      if (SUCCEEDED(t.pin->EnumMediaTypes(types.Put()))) {
        AM_MEDIA_TYPE* type = nullptr;
        if (types->Next(1, &type, nullptr) == S_OK) DeleteTaskType(type);
        RefPtr<IEnumMediaTypes> clone;
        if (SUCCEEDED(types->Clone(clone.Put()))) clone->Reset();
      }
      break;
    }
    case 4: {
      FILTER_STATE state = static_cast<FILTER_STATE>(7);
      if (SUCCEEDED(t.filter->GetState(0, &state))) {
        FUZZ_CHECK(state == State_Stopped || state == State_Paused || state == State_Running);
      }
      break;
    }
    case 5: {
      FILTER_INFO info{};
      if (SUCCEEDED(t.filter->QueryFilterInfo(&info)) && info.pGraph) info.pGraph->Release();
      break;
    }
    case 6: {
      RefPtr<IEnumPins> pins;
      if (SUCCEEDED(t.filter->EnumPins(pins.Put()))) {
        IPin* found = nullptr;
        if (pins->Next(1, &found, nullptr) == S_OK) {
          FUZZ_CHECK(found == t.pin);
          found->Release();
        }
      }
      break;
    }
    case 7: {
      IPin* found = nullptr;
      if (t.filter->FindPin(u"1", &found) == S_OK) found->Release();
      break;
    }
    case 8:
      t.pin->QueryAccept(t.pcm);
      break;
    default:
      t.length->SetLength(0.05);
      break;
  }
}

// Enumerators and references the sequence holds, released at its end.
struct Held {
  std::vector<RefPtr<IEnumPins>> pin_enumerators;
  std::vector<RefPtr<IEnumMediaTypes>> type_enumerators;
  std::vector<RefPtr<IUnknown>> references;
};

void NextPins(FuzzInput& in, IEnumPins* enumerator, IPin* only_pin) {
  const ULONG count = in.Below(4);
  IPin* pins[3] = {};
  ULONG fetched = 99;
  const HRESULT hr = enumerator->Next(count, pins, count == 1 && in.Bool() ? nullptr : &fetched);
  if (hr == S_OK || hr == S_FALSE) {
    const ULONG got = fetched == 99 ? (hr == S_OK ? count : 0) : fetched;
    FUZZ_CHECK(got <= count);
    // Asked for none, the pin enumerator answers S_FALSE (the type
    // enumerator S_OK).
    FUZZ_CHECK((hr == S_OK) == (got == count && count != 0));
    for (ULONG i = 0; i < got; ++i) {
      FUZZ_CHECK(pins[i] == only_pin);
      pins[i]->Release();
    }
  } else {
    FUZZ_CHECK(FAILED(hr));
  }
}

void NextTypes(FuzzInput& in, IEnumMediaTypes* enumerator, bool faulted) {
  const ULONG count = in.Below(4);
  AM_MEDIA_TYPE* types[3] = {};
  ULONG fetched = 99;
  const HRESULT hr = enumerator->Next(count, types, count == 1 && in.Bool() ? nullptr : &fetched);
  if (hr == S_OK || hr == S_FALSE) {
    const ULONG got = fetched == 99 ? (hr == S_OK ? count : 0) : fetched;
    FUZZ_CHECK(got <= count);
    FUZZ_CHECK((hr == S_OK) == (got == count));
    for (ULONG i = 0; i < got; ++i) {
      FUZZ_CHECK(faulted || SilenceAccepts(*types[i]));
      DeleteTaskType(types[i]);
    }
  } else {
    FUZZ_CHECK(FAILED(hr));
  }
}

void DisarmFaults() {
  testing::FailNthNothrowNew(0);
  TacitunePlatformFailTaskAllocation(0);
  TacitunePlatformFailEventCreation(0);
  TacitunePlatformFailThreadCreation(0);
}

// Puts the downstream's allocator back to behaving, so the closing Stop
// and the balance see a well-behaved peer.
void MendAllocator(ScriptedAllocator* allocator) {
  allocator->SetCommitResult(S_OK);
  allocator->SetDecommitResult(S_OK);
  allocator->SetGetBufferFailures({});
  allocator->SetSampleGetPointerResult(S_OK);
}

void RunSequence(FuzzInput& in) {
  RefPtr<FakeInputPin> downstream = MakeDouble<FakeInputPin>();
  RefPtr<FakeGraph> graph = MakeDouble<FakeGraph>();
  RefPtr<FakeGraph> other_graph = MakeDouble<FakeGraph>();
  RefPtr<ScriptedAllocator> allocator = MakeDouble<ScriptedAllocator>();
  RefPtr<IBaseFilter> filter = MakeSilenceFilter();
  RefPtr<IPin> pin = FirstPin(filter.Get());
  RefPtr<ISilenceLength> length;
  FUZZ_CHECK(filter.QueryAs(IID_ISilenceLength, length) == S_OK);
  length->SetLength(0.2);

  Held held;
  // Once a fault has been injected, calls may fail; only the balance at the
  // end, and what must hold whatever happened, is still checked.
  bool faulted = false;
  auto Expect = [&faulted](HRESULT hr) {
    FUZZ_CHECK(faulted || SUCCEEDED(hr));
    return SUCCEEDED(hr);
  };

  const OwnedMediaType pcm = testing::MakePcmType(2, 22050);
  const OwnedMediaType wrong_rate = testing::MakePcmType(2, 44100);
  const Targets targets{filter.Get(), pin.Get(), length.Get(), downstream.Get(), &pcm};

  for (int step = 0; step < 48 && !in.Empty(); ++step) {
    switch (in.Below(25)) {
      case 0: {
        const unsigned which = in.Below(3);
        const AM_MEDIA_TYPE* request = which == 0 ? nullptr : which == 1 ? &pcm : &wrong_rate;
        const HRESULT hr = pin->Connect(downstream.Get(), request);
        if (request == &wrong_rate) FUZZ_CHECK(FAILED(hr));
        break;
      }
      case 1: {
        const HRESULT hr = pin->Disconnect();
        FUZZ_CHECK(hr == S_OK || hr == S_FALSE || hr == VFW_E_NOT_STOPPED);
        if (hr == S_OK) downstream->Disconnect();
        break;
      }
      case 2:
        Expect(filter->Pause());
        break;
      case 3:
        Expect(filter->Run(in.Read<std::int16_t>()));
        break;
      case 4:
        Expect(filter->Stop());
        break;
      case 5:
        FUZZ_CHECK(length->SetLength(in.Byte() / 255.0 * 0.5) == S_OK);
        break;
      case 6: {
        // Joined, left or replaced by another graph, streaming or not.
        const unsigned which = in.Below(3);
        IFilterGraph* target = which == 0 ? nullptr : which == 1 ? graph.Get() : other_graph.Get();
        Expect(filter->JoinFilterGraph(target, in.Bool() ? u"Fuzzed" : nullptr));
        break;
      }
      case 7:
        if (held.pin_enumerators.size() < kMaxHeld) {
          RefPtr<IEnumPins> enumerator;
          if (Expect(filter->EnumPins(enumerator.Put()))) held.pin_enumerators.push_back(std::move(enumerator));
        }
        break;
      case 8:
        if (held.type_enumerators.size() < kMaxHeld) {
          RefPtr<IEnumMediaTypes> enumerator;
          if (Expect(pin->EnumMediaTypes(enumerator.Put()))) held.type_enumerators.push_back(std::move(enumerator));
        }
        break;
      case 9:
        if (!held.pin_enumerators.empty()) {
          NextPins(in, held.pin_enumerators[in.Below(kMaxHeld) % held.pin_enumerators.size()].Get(), pin.Get());
        }
        if (!held.type_enumerators.empty()) {
          NextTypes(in, held.type_enumerators[in.Below(kMaxHeld) % held.type_enumerators.size()].Get(), faulted);
        }
        break;
      case 10: {
        const ULONG count = in.Below(2) ? in.Below(3) : in.Read<ULONG>();
        if (!held.pin_enumerators.empty()) {
          const HRESULT hr = held.pin_enumerators.back()->Skip(count);
          FUZZ_CHECK(hr == S_OK || hr == S_FALSE || FAILED(hr));
        }
        if (!held.type_enumerators.empty()) {
          const HRESULT hr = held.type_enumerators.back()->Skip(count);
          FUZZ_CHECK(hr == S_OK || hr == S_FALSE || FAILED(hr));
        }
        break;
      }
      case 11:
        if (!held.pin_enumerators.empty() && held.pin_enumerators.size() < kMaxHeld) {
          RefPtr<IEnumPins> clone;
          if (SUCCEEDED(held.pin_enumerators.front()->Clone(clone.Put()))) {
            FUZZ_CHECK(clone.Get() != nullptr);
            held.pin_enumerators.push_back(std::move(clone));
          }
        }
        if (!held.type_enumerators.empty() && held.type_enumerators.size() < kMaxHeld) {
          RefPtr<IEnumMediaTypes> clone;
          if (SUCCEEDED(held.type_enumerators.front()->Clone(clone.Put()))) {
            FUZZ_CHECK(clone.Get() != nullptr);
            held.type_enumerators.push_back(std::move(clone));
          }
        }
        break;
      case 12:
        for (auto& enumerator : held.pin_enumerators) Expect(enumerator->Reset());
        for (auto& enumerator : held.type_enumerators) Expect(enumerator->Reset());
        break;
      case 13: {
        FILTER_INFO info{};
        Expect(filter->QueryFilterInfo(&info));
        FUZZ_CHECK(info.pGraph == nullptr || info.pGraph == graph.Get() || info.pGraph == other_graph.Get());
        if (info.pGraph) info.pGraph->Release();
        break;
      }
      case 14: {
        AM_MEDIA_TYPE type{};
        const HRESULT hr = pin->ConnectionMediaType(&type);
        if (hr == S_OK) {
          FUZZ_CHECK(faulted || SilenceAccepts(type));
          ReleaseTypeContents(type);
        } else {
          FUZZ_CHECK(hr == VFW_E_NOT_CONNECTED || (faulted && hr == E_OUTOFMEMORY));
          FUZZ_CHECK(type.pbFormat == nullptr);
        }
        break;
      }
      case 15:  // drop a held enumerator, in any order
        if (in.Bool() && !held.pin_enumerators.empty()) {
          held.pin_enumerators.erase(held.pin_enumerators.begin() + in.Below(kMaxHeld) % held.pin_enumerators.size());
        } else if (!held.type_enumerators.empty()) {
          held.type_enumerators.erase(held.type_enumerators.begin() +
                                      in.Below(kMaxHeld) % held.type_enumerators.size());
        }
        break;
      case 16:  // an extra reference through one of the filter's interfaces
        if (held.references.size() < kMaxHeld) {
          static const IID* const kInterfaces[] = {&IID_IUnknown, &IID_IBaseFilter, &IID_IMediaFilter, &IID_IPin,
                                                   &IID_IQualityControl};
          const IID& iid = *kInterfaces[in.Below(std::size(kInterfaces))];
          IUnknown* source = iid == IID_IPin || iid == IID_IQualityControl ? static_cast<IUnknown*>(pin.Get())
                                                                           : static_cast<IUnknown*>(filter.Get());
          RefPtr<IUnknown> reference;
          if (Expect(source->QueryInterface(iid, reference.PutVoid()))) held.references.push_back(std::move(reference));
        }
        break;
      case 17:
        if (!held.references.empty()) held.references.erase(held.references.begin());
        break;
      case 18: {
        FILTER_STATE state = static_cast<FILTER_STATE>(7);
        const HRESULT hr = filter->GetState(0, &state);
        Expect(hr);
        FUZZ_CHECK(state == State_Stopped || state == State_Paused || state == State_Running);
        break;
      }
      case 19: {
        // Out of memory or resources at the nth allocation from now.
        const LONG nth = 1 + in.Below(12);
        switch (in.Below(4)) {
          case 0:
            testing::FailNthNothrowNew(nth);
            break;
          case 1:
            TacitunePlatformFailTaskAllocation(nth);
            break;
          case 2:
            TacitunePlatformFailEventCreation(nth);
            break;
          default:
            TacitunePlatformFailThreadCreation(nth);
            break;
        }
        faulted = true;
        break;
      }
      case 21: {
        // The downstream calls back into the filter from Receive (or stops
        // doing so), then takes the sample or refuses it.
        const bool hostile = in.Bool();
        const unsigned kind = in.Byte();
        const HRESULT answer = in.Below(4) == 0 ? S_FALSE : S_OK;
        downstream->SetReceiveCallback(
            hostile ? std::function<HRESULT(IMediaSample*)>([kind, answer, targets](IMediaSample*) {
              Reenter(kind, targets);
              return answer;
            })
                    : nullptr);
        break;
      }
      case 22: {
        // The same from EndOfStream, and from the graph's Notify.
        const bool hostile = in.Bool();
        const unsigned kind = in.Byte();
        if (in.Bool()) {
          downstream->SetEndOfStreamCallback(hostile ? std::function<HRESULT()>([kind, targets] {
            Reenter(kind, targets);
            return S_OK;
          })
                                                     : nullptr);
        } else {
          auto callback =
              hostile ? std::function<void(LONG)>([kind, targets](LONG) { Reenter(kind, targets); }) : nullptr;
          graph->SetNotifyCallback(callback);
          other_graph->SetNotifyCallback(callback);
        }
        break;
      }
      case 23:
        // The downstream offers an allocator of its own from the next
        // connection on, or none (the pin then takes the platform's).
        downstream->SetOwnAllocator(in.Bool() ? allocator.Get() : nullptr);
        break;
      case 24: {
        // The downstream's allocator misbehaves from now on.
        switch (in.Below(4)) {
          case 0:
            allocator->SetCommitResult(in.Bool() ? E_OUTOFMEMORY : S_OK);
            break;
          case 1:
            allocator->SetDecommitResult(in.Bool() ? E_FAIL : S_OK);
            break;
          case 2:
            allocator->SetGetBufferFailures(std::vector<HRESULT>(1 + in.Below(6), in.Bool() ? E_FAIL : S_FALSE));
            break;
          default:
            allocator->SetSampleGetPointerResult(in.Bool() ? E_POINTER : S_OK);
            break;
        }
        faulted = true;
        break;
      }
      default: {
        // The downstream pin refuses deliveries from now on, or takes them.
        downstream->SetReceiveResult(in.Bool() ? S_OK : S_FALSE);
        PIN_INFO info{};
        Expect(pin->QueryPinInfo(&info));
        FUZZ_CHECK(info.dir == PINDIR_OUTPUT);
        if (info.pFilter) info.pFilter->Release();
        break;
      }
    }
  }

  DisarmFaults();
  MendAllocator(allocator.Get());
  FUZZ_CHECK(filter->Stop() == S_OK);
  // Stopped, the filter has no streaming thread to call back from.
  downstream->SetReceiveCallback(nullptr);
  downstream->SetEndOfStreamCallback(nullptr);
  graph->SetNotifyCallback(nullptr);
  other_graph->SetNotifyCallback(nullptr);
  const HRESULT hr = pin->Disconnect();
  FUZZ_CHECK(hr == S_OK || hr == S_FALSE);
  downstream->Disconnect();
  FUZZ_CHECK(filter->JoinFilterGraph(nullptr, nullptr) == S_OK);
  held = Held{};
  length.Reset();
  pin.Reset();
  filter.Reset();
  FUZZ_CHECK(AwaitModuleIdle());
  downstream->SetOwnAllocator(nullptr);
  FUZZ_CHECK(downstream->References() == 1);
  FUZZ_CHECK(graph->References() == 1);
  FUZZ_CHECK(other_graph->References() == 1);
  FUZZ_CHECK(allocator->CurrentCount() == 1);
  FUZZ_CHECK(allocator->OutstandingSamples() == 0);
}

}  // namespace
}  // namespace tacitune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tacitune::fuzz::Watchdog& watchdog = tacitune::fuzz::Watchdog::Instance();
  watchdog.Begin();
  tacitune::fuzz::Balance balance;
  {
    tacitune::fuzz::FuzzInput in(data, size);
    tacitune::fuzz::RunSequence(in);
  }
  balance.Check();
  watchdog.End();
  return 0;
}
