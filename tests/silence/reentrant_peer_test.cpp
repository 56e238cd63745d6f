// A downstream pin may call back into the upstream pin and filter from its
// streaming thread, inside Receive or EndOfStream: renderers check formats,
// read the connection type, log names, enumerate pins. Stop holds the filter
// lock while it waits for that very thread, so any of these calls that
// waited for the filter lock would hang Stop for good.
//
// Each row is one such call. The peer makes it only once the Stop is
// provably under way: the pin decommits its allocator inside Stop with the
// filter lock held, before it waits for the worker, and the allocator double
// shows that decommit. Every wait is bounded; a Stop that does not return
// is a deadlock and ends the binary at once, naming the row.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "framework/media_type.h"
#include "platform/functions.h"
#include "silence/silence_filter.h"
#include "silence/silence_pin.h"
#include "silence/tacitune.h"
#include "tests/support/bounded.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/gate.h"
#include "tests/support/scripted_allocator.h"
#include "tests/support/test_media_types.h"

namespace tacitune {
namespace {

using namespace std::chrono_literals;
using testing::FakeGraph;
using testing::FakeInputPin;
using testing::Gate;
using testing::MakeDouble;
using testing::MakePcmType;
using testing::ScriptedAllocator;

constexpr std::chrono::milliseconds kBound = 10s;
constexpr int kCycles = 6;  // Pause -> Stop cycles per row

// Runs `call` on a thread of its own and gives its result. One that does
// not return in time is a deadlock: the threads involved are wedged for
// good, so the binary ends at once with the row's name.
template <typename Call>
auto WithinBound(const std::string& what, Call call, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return testing::WithinBound(what + " (deadlock)", kBound, call, file, line);
}

struct Upstream {
  IBaseFilter* filter;
  IPin* pin;
  double length;
};

// Releases what a call handed out; counts as a failure when the call's
// result differs from `expected`.
struct PeerCall {
  const char* name;
  std::function<HRESULT(const Upstream&)> call;
};

// S_OK when every step gave what a working filter gives; the first
// surprising result otherwise.
#define STEP(expression, expected)                                        \
  do {                                                                    \
    const HRESULT step_ = (expression);                                   \
    if (step_ != (expected)) return step_ == S_OK ? E_UNEXPECTED : step_; \
  } while (0)

std::vector<PeerCall> PeerCalls() {
  return {
      {"QueryAccept",
       [](const Upstream& up) {
         const OwnedMediaType pcm = MakePcmType(2, 22050);
         STEP(up.pin->QueryAccept(&pcm), S_OK);
         const OwnedMediaType mono = MakePcmType(1, 22050);
         STEP(up.pin->QueryAccept(&mono), S_FALSE);
         return S_OK;
       }},
      {"ConnectionMediaType",
       [](const Upstream& up) {
         AM_MEDIA_TYPE type{};
         STEP(up.pin->ConnectionMediaType(&type), S_OK);
         const bool audio = type.majortype == MEDIATYPE_Audio && type.cbFormat >= 16;
         ReleaseTypeContents(type);
         return audio ? S_OK : E_FAIL;
       }},
      {"ConnectedTo",
       [](const Upstream& up) {
         IPin* peer = nullptr;
         STEP(up.pin->ConnectedTo(&peer), S_OK);
         if (!peer) return E_POINTER;
         peer->Release();
         return S_OK;
       }},
      {"QueryPinInfo",
       [](const Upstream& up) {
         PIN_INFO info{};
         STEP(up.pin->QueryPinInfo(&info), S_OK);
         if (info.pFilter != up.filter || info.dir != PINDIR_OUTPUT) return E_FAIL;
         info.pFilter->Release();
         return S_OK;
       }},
      {"QueryId and QueryDirection",
       [](const Upstream& up) {
         LPWSTR id = nullptr;
         STEP(up.pin->QueryId(&id), S_OK);
         const bool one = id && id[0] == u'1' && id[1] == 0;
         CoTaskMemFree(id);
         if (!one) return E_FAIL;
         PIN_DIRECTION direction = PINDIR_INPUT;
         STEP(up.pin->QueryDirection(&direction), S_OK);
         return direction == PINDIR_OUTPUT ? S_OK : E_FAIL;
       }},
      {"EnumMediaTypes Next Skip Reset Clone",
       [](const Upstream& up) {
         IEnumMediaTypes* types = nullptr;
         STEP(up.pin->EnumMediaTypes(&types), S_OK);
         AM_MEDIA_TYPE* type = nullptr;
         ULONG fetched = 0;
         HRESULT hr = types->Next(1, &type, &fetched);
         DeleteTaskType(type);
         if (hr == S_OK) hr = types->Next(1, &type, &fetched) == S_FALSE ? S_OK : E_FAIL;
         if (hr == S_OK) hr = types->Reset();
         if (hr == S_OK) hr = types->Skip(1);
         IEnumMediaTypes* clone = nullptr;
         if (hr == S_OK) hr = types->Clone(&clone);
         if (clone) clone->Release();
         types->Release();
         return hr;
       }},
      {"NewSegment",
       [](const Upstream& up) {
         STEP(up.pin->NewSegment(0, 1000, 1.0), S_OK);
         return S_OK;
       }},
      {"IQualityControl Notify SetSink",
       [](const Upstream& up) {
         IQualityControl* quality = nullptr;
         STEP(up.pin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)), S_OK);
         HRESULT hr = quality->Notify(up.filter, Quality{});
         if (hr == S_OK) hr = quality->SetSink(nullptr);
         quality->Release();
         return hr;
       }},
      {"QueryFilterInfo",
       [](const Upstream& up) {
         FILTER_INFO info{};
         STEP(up.filter->QueryFilterInfo(&info), S_OK);
         if (!info.pGraph || info.achName[0] != u'g') return E_FAIL;
         info.pGraph->Release();
         return S_OK;
       }},
      {"EnumPins Next Skip Reset Clone",
       [](const Upstream& up) {
         IEnumPins* pins = nullptr;
         STEP(up.filter->EnumPins(&pins), S_OK);
         IPin* pin = nullptr;
         ULONG fetched = 0;
         HRESULT hr = pins->Next(1, &pin, &fetched);
         if (hr == S_OK && pin != up.pin) hr = E_FAIL;
         if (pin) pin->Release();
         if (hr == S_OK) hr = pins->Reset();
         if (hr == S_OK) hr = pins->Skip(1);
         IEnumPins* clone = nullptr;
         if (hr == S_OK) hr = pins->Clone(&clone);
         if (clone) clone->Release();
         pins->Release();
         return hr;
       }},
      {"FindPin",
       [](const Upstream& up) {
         IPin* pin = nullptr;
         STEP(up.filter->FindPin(u"1", &pin), S_OK);
         const bool same = pin == up.pin;
         pin->Release();
         return same ? S_OK : E_FAIL;
       }},
      {"GetState GetSyncSource GetClassID QueryVendorInfo",
       [](const Upstream& up) {
         FILTER_STATE state = State_Stopped;
         STEP(up.filter->GetState(INFINITE, &state), S_OK);
         // During the pins' deactivation the filter reports its old state.
         if (state != State_Paused) return E_FAIL;
         IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(0x1);
         STEP(up.filter->GetSyncSource(&clock), S_OK);
         if (clock) return E_FAIL;
         CLSID clsid{};
         STEP(up.filter->GetClassID(&clsid), S_OK);
         LPWSTR vendor = nullptr;
         STEP(up.filter->QueryVendorInfo(&vendor), E_NOTIMPL);
         return clsid == CLSID_Tacitune ? S_OK : E_FAIL;
       }},
      {"SetLength",
       [](const Upstream& up) {
         ISilenceLength* length = nullptr;
         STEP(up.filter->QueryInterface(IID_ISilenceLength, reinterpret_cast<void**>(&length)), S_OK);
         const HRESULT hr = length->SetLength(up.length);
         length->Release();
         return hr;
       }},
  };
}

#undef STEP

enum class Path { Receive, EndOfStream };

class ReentrantPeerTest : public ::testing::TestWithParam<std::tuple<size_t, Path>> {
 protected:
  ReentrantPeerTest() {
    HRESULT status = E_FAIL;
    filter_ = static_cast<SilenceFilter*>(CreateSilenceFilter(nullptr, &status));
    EXPECT_EQ(status, S_OK);
    filter_->InnerAddRef();
    base_ = filter_->AsBaseFilter();
    pin_ = filter_->Pin()->AsPin();
    base_->JoinFilterGraph(graph_.Get(), u"graph");
    peer_->SetOwnAllocator(allocator_.Get());
    const OwnedMediaType pcm = MakePcmType(2, 22050);
    EXPECT_EQ(pin_->Connect(peer_.Get(), &pcm), S_OK);
  }
  ~ReentrantPeerTest() override {
    peer_->SetReceiveCallback(nullptr);
    peer_->SetEndOfStreamCallback(nullptr);
    EXPECT_EQ(WithinBound("final Stop", [this] { return base_->Stop(); }), S_OK);
    pin_->Disconnect();
    peer_->Disconnect();  // drops its reference on the filter
    base_->JoinFilterGraph(nullptr, nullptr);
    filter_->InnerRelease();
  }

  // On the worker thread, inside Receive or EndOfStream.
  HRESULT CallBack() {
    if (!armed_.exchange(false)) return S_OK;
    entered_.Open();
    // The Stop is under way and holds the filter lock once the pin has
    // decommitted; from here on it waits for this very thread.
    stop_waits_ = allocator_->WaitForDecommitCalls(decommits_awaited_, kBound);
    if (stop_waits_) result_ = call_.call(upstream_);
    return S_OK;
  }

  RefPtr<FakeGraph> graph_ = MakeDouble<FakeGraph>();
  RefPtr<FakeInputPin> peer_ = MakeDouble<FakeInputPin>();
  RefPtr<ScriptedAllocator> allocator_ = MakeDouble<ScriptedAllocator>();
  SilenceFilter* filter_ = nullptr;
  IBaseFilter* base_ = nullptr;
  IPin* pin_ = nullptr;

  PeerCall call_;
  Upstream upstream_{};
  std::atomic<bool> armed_{false};
  Gate entered_;
  std::atomic<int> decommits_awaited_{0};
  std::atomic<bool> stop_waits_{false};
  std::atomic<HRESULT> result_{E_ABORT};
};

TEST_P(ReentrantPeerTest, CallFromTheStreamingThreadWhileStopWaitsForIt) {
  const auto [row, path] = GetParam();
  call_ = PeerCalls()[row];
  // The Receive path streams (10 s of buffers); the other ends the stream
  // at once so that the first thing downstream sees is EndOfStream.
  const double length = path == Path::Receive ? 10.0 : 0.0;
  ASSERT_EQ(filter_->SetLength(length), S_OK);
  upstream_ = Upstream{base_, pin_, length};
  if (path == Path::Receive) {
    peer_->SetReceiveCallback([this](IMediaSample*) { return CallBack(); });
  } else {
    peer_->SetEndOfStreamCallback([this] { return CallBack(); });
  }
  const std::string where = std::string(call_.name) + (path == Path::Receive ? " from Receive" : " from EndOfStream");

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const std::string what = where + ", cycle " + std::to_string(cycle);
    entered_.Close();
    decommits_awaited_ = allocator_->DecommitCalls() + 1;
    stop_waits_ = false;
    result_ = E_ABORT;
    armed_ = true;
    ASSERT_EQ(WithinBound(what + ": Pause", [this] { return base_->Pause(); }), S_OK);
    ASSERT_TRUE(entered_.WaitFor(kBound)) << what << ": the peer was never called";
    EXPECT_EQ(WithinBound(what + ": Stop", [this] { return base_->Stop(); }), S_OK);
    EXPECT_TRUE(stop_waits_.load()) << what << ": the call was not made while Stop waited";
    EXPECT_EQ(result_.load(), S_OK) << what;
  }
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<size_t, Path>>& info) {
  std::string name = PeerCalls()[std::get<0>(info.param)].name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + (std::get<1>(info.param) == Path::Receive ? "_FromReceive" : "_FromEndOfStream");
}

INSTANTIATE_TEST_SUITE_P(PeerCalls, ReentrantPeerTest,
                         ::testing::Combine(::testing::Range<size_t>(0, PeerCalls().size()),
                                            ::testing::Values(Path::Receive, Path::EndOfStream)),
                         RowName);

}  // namespace
}  // namespace tacitune
