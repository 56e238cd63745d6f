#include "source/streaming_pin_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/public/memory_allocator_hooks.h"
#include "platform/linux/public/test_hooks.h"
#include "source/source_filter_base.h"
#include "tests/source/source_test_pins.h"
#include "tests/support/bounded.h"
#include "tests/support/com_apartment.h"
#include "tests/support/counted_object.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/gate.h"
#include "tests/support/polling.h"
#include "tests/support/scripted_allocator.h"
#include "tests/support/test_media_types.h"
#include "tests/support/wide_text.h"

namespace tacitune {
namespace {

using namespace std::chrono_literals;
using testing::AwaitOrEnd;
using testing::EventuallyTrue;
using testing::FailAndEnd;
using testing::FakeGraph;
using testing::FakeInputPin;
using testing::FilterHolder;
using testing::Gate;
using testing::MakeDouble;
using testing::MakePcmType;
using testing::NamedPin;
using testing::ScriptedAllocator;
using Command = StreamingPinBase::Command;

constexpr std::chrono::milliseconds kBound = 20s;  // for things that should happen at once

// Runs `call` on another thread and gives its result, or ends the test
// binary if it does not return in time: the worker is then wedged and
// nothing sound is left to do (ctest reports the failure).
template <typename Call>
auto Bounded(Call call, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return testing::WithinBound("the call", kBound, call, file, line);
}

// What a pin did, kept outside the pin so it can be read after the pin is
// gone.
struct PinLog {
  std::atomic<int> fills{0};
  std::atomic<int> worker_starts{0};
  std::atomic<int> worker_stops{0};
  std::atomic<int> streaming_starts{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> thread_held_at_destruction{false};
  std::atomic<int> thread_mains_returned{0};  // counted after the pin may be gone
  std::atomic<DWORD> fill_thread{0};          // the thread of the last fill
  std::atomic<DWORD> destroyed_on{0};         // the thread that destroyed the pin
};

// A streaming pin whose worker-side answers are scripted. The script is set
// while no worker runs (the join that ends a worker orders it).
class LoopPin final : public StreamingPinBase {
 public:
  LoopPin(HRESULT* status, SourceFilterBase* owner, PinLog* log)
      : StreamingPinBase(status, owner, u"Loop"), log_(log) {}
  ~LoopPin() override {
    log_->thread_held_at_destruction = HoldsThread();
    log_->destroyed_on = GetCurrentThreadId();
    ++log_->destroyed;
  }

  int deliver = -1;  // S_OK fills per worker before `ending`; -1: no end
  HRESULT ending = S_FALSE;
  bool pace = false;  // a millisecond per sample, so endless streams stay small
  HRESULT start_result = S_OK;
  HRESULT stop_result = S_OK;
  LONG buffers = 1;
  bool base_preferred = false;
  OwnedMediaType preferred = MakePcmType(2, 22050);
  DWORD quick_exit = 0;  // non-zero: the thread ends at once with this code

  // Whether a command waits for the worker's answer; asked from the test's
  // thread, it changes nothing.
  bool CommandPending() { return PollCommand(nullptr) == TRUE; }

  DWORD ThreadMain() override {
    if (quick_exit != 0) return quick_exit;
    // Read first: after a teardown on this thread the pin is gone when the
    // base returns.
    PinLog* const log = log_;
    const DWORD code = StreamingPinBase::ThreadMain();
    ++log->thread_mains_returned;
    return code;
  }

  HRESULT FillSample(IMediaSample* sample) override {
    ++log_->fills;
    log_->fill_thread = GetCurrentThreadId();
    if (deliver >= 0 && fills_this_worker_++ >= deliver) return ending;
    sample->SetActualDataLength(0);
    if (pace) std::this_thread::sleep_for(1ms);
    return S_OK;
  }
  HRESULT OnWorkerStart() override {
    ++log_->worker_starts;
    fills_this_worker_ = 0;
    return start_result;
  }
  HRESULT OnWorkerStop() override {
    ++log_->worker_stops;
    return stop_result;
  }
  HRESULT OnStreamingStart() override {
    ++log_->streaming_starts;
    return StreamingPinBase::OnStreamingStart();
  }
  HRESULT PreferredType(OwnedMediaType& type) override {
    if (base_preferred) return StreamingPinBase::PreferredType(type);
    type = preferred;
    return S_OK;
  }
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = buffers;
    request->cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }

 private:
  PinLog* log_;
  int fills_this_worker_ = 0;  // worker thread only
};

class StreamingPinTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  testing::ComApartment com_;

 protected:
  StreamingPinTest() {
    peer_->SetOwnAllocator(allocator_.Get());
    filter_->JoinFilterGraph(graph_.Get(), u"graph");
    HRESULT status = E_FAIL;
    pin_ = new LoopPin(&status, filter_.Get(), &log_);
    EXPECT_EQ(status, S_OK);
  }
  ~StreamingPinTest() override {
    if (filter_.Get() == nullptr) return;
    EXPECT_EQ(Stop(), S_OK);
    peer_->Disconnect();  // drops its reference on the filter
  }

  IPin* Peer() { return static_cast<IPin*>(peer_.Get()); }
  void Connect() { ASSERT_EQ(pin_->Connect(Peer(), &pin_->preferred), S_OK); }
  HRESULT Pause() {
    return Bounded([this] { return filter_->Pause(); });
  }
  HRESULT Stop() {
    return Bounded([this] { return filter_->Stop(); });
  }
  HRESULT Send(Command command) { return Send(static_cast<DWORD>(command)); }
  HRESULT Send(DWORD command) {
    return Bounded([this, command] { return pin_->SendCommand(command); });
  }
  FILTER_STATE State() {
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter_->GetState(0, &state), S_OK);
    return state;
  }
  size_t SampleCount() { return peer_->Samples().size(); }

  RefPtr<FakeGraph> graph_ = MakeDouble<FakeGraph>();
  RefPtr<FakeInputPin> peer_ = MakeDouble<FakeInputPin>();
  RefPtr<ScriptedAllocator> allocator_ = MakeDouble<ScriptedAllocator>();
  PinLog log_;
  FilterHolder filter_;
  LoopPin* pin_ = nullptr;
};

TEST_F(StreamingPinTest, UnconnectedPinStartsNoWorker) {
  {
    ScopedLock hold(pin_->PinLock());  // as the filter's state changes hold it
    EXPECT_EQ(pin_->OnActivate(), S_OK);
  }
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_EQ(Pause(), S_OK);
  EXPECT_FALSE(pin_->HoldsThread());
  {
    ScopedLock hold(pin_->PinLock());
    EXPECT_EQ(pin_->OnDeactivate(), S_OK);
  }
  EXPECT_EQ(log_.worker_starts.load(), 0);
  EXPECT_EQ(allocator_->CommitCalls(), 0);
}

TEST_F(StreamingPinTest, ActivateWhilePausedChangesNothing) {
  pin_->pace = true;
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  {
    ScopedLock hold(pin_->PinLock());
    EXPECT_EQ(pin_->OnActivate(), S_FALSE);
  }
  EXPECT_EQ(log_.worker_starts.load(), 1);
  EXPECT_EQ(allocator_->CommitCalls(), 1);
}

TEST_F(StreamingPinTest, StreamsUntilTheEndThenSendsEndOfStreamOnce) {
  pin_->deliver = 3;
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  EXPECT_EQ(State(), State_Paused);
  EXPECT_TRUE(pin_->HoldsThread());
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));
  EXPECT_EQ(SampleCount(), 3u);
  EXPECT_EQ(log_.fills.load(), 4);
  EXPECT_EQ(allocator_->OutstandingSamples(), 0);  // the ending sample went back too
  EXPECT_TRUE(graph_->Events().empty());

  EXPECT_EQ(Stop(), S_OK);
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_EQ(pin_->LastExitCode(), 0u);
  EXPECT_EQ(log_.worker_starts.load(), 1);
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_EQ(log_.streaming_starts.load(), 1);
  EXPECT_EQ(peer_->EndOfStreamCount(), 1);
  EXPECT_EQ(allocator_->CommitCalls(), 1);
  EXPECT_EQ(allocator_->DecommitCalls(), 1);
}

TEST_F(StreamingPinTest, RestartedFilterStreamsFromAFreshWorker) {
  pin_->deliver = 2;
  Connect();
  for (int run = 1; run <= 3; ++run) {
    ASSERT_EQ(Pause(), S_OK);
    ASSERT_TRUE(peer_->WaitForEndOfStream(run, kBound));
    EXPECT_EQ(Stop(), S_OK);
    EXPECT_EQ(log_.worker_starts.load(), run);
    EXPECT_EQ(SampleCount(), static_cast<size_t>(2 * run));
  }
}

class FillFailureTest : public StreamingPinTest, public ::testing::WithParamInterface<HRESULT> {};

TEST_P(FillFailureTest, AbortsTheStreamWithEndOfStreamAndAnEvent) {
  pin_->deliver = 1;
  pin_->ending = GetParam();
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(graph_->WaitForEvent(EC_ERRORABORT, kBound));
  const auto events = graph_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].param1, static_cast<LONG_PTR>(GetParam()));
  EXPECT_EQ(events[0].param2, 0);
  EXPECT_TRUE(peer_->WaitForEndOfStream(1, kBound));
  EXPECT_EQ(SampleCount(), 1u);
  EXPECT_EQ(allocator_->OutstandingSamples(), 0);
  // The worker is still alive and answers the stop.
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
  EXPECT_EQ(peer_->EndOfStreamCount(), 1);
  EXPECT_EQ(log_.fills.load(), 2);
}

// A success code other than S_OK and S_FALSE is a failure too.
// Each case named by the code the fill ends with.
std::string FillEndingName(const ::testing::TestParamInfo<HRESULT>& info) {
  static const char* const kNames[] = {"E_FAIL", "PositiveCode2", "E_OUTOFMEMORY", "VFW_S_NO_MORE_ITEMS"};
  return kNames[info.index];
}
INSTANTIATE_TEST_SUITE_P(Results, FillFailureTest, ::testing::Values(E_FAIL, 2, E_OUTOFMEMORY, VFW_S_NO_MORE_ITEMS),
                         FillEndingName);

TEST_F(StreamingPinTest, FillFailureWithoutEventSinkStillEndsTheStream) {
  filter_->JoinFilterGraph(nullptr, nullptr);
  pin_->deliver = 0;
  pin_->ending = E_FAIL;
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_TRUE(graph_->Events().empty());
  EXPECT_EQ(SampleCount(), 0u);
}

class RefusedDeliveryTest : public StreamingPinTest, public ::testing::WithParamInterface<HRESULT> {};

TEST_P(RefusedDeliveryTest, EndsTheStreamSilently) {
  peer_->SetReceiveResult(GetParam());
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  ASSERT_TRUE(EventuallyTrue([&] { return allocator_->OutstandingSamples() == 0; }, kBound));  // released
  std::this_thread::sleep_for(30ms);  // time enough for a wrong second sample
  EXPECT_EQ(SampleCount(), 1u);
  EXPECT_EQ(log_.fills.load(), 1);
  EXPECT_EQ(peer_->EndOfStreamCount(), 0);
  EXPECT_TRUE(graph_->Events().empty());
  EXPECT_EQ(Stop(), S_OK);

  // Only a new worker streams again.
  peer_->SetReceiveResult(S_OK);
  pin_->deliver = 2;
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));
  EXPECT_EQ(SampleCount(), 3u);
}

std::string RefusalName(const ::testing::TestParamInfo<HRESULT>& info) {
  static const char* const kNames[] = {"S_FALSE", "E_FAIL", "VFW_E_WRONG_STATE"};
  return kNames[info.index];
}
INSTANTIATE_TEST_SUITE_P(Results, RefusedDeliveryTest, ::testing::Values(S_FALSE, E_FAIL, VFW_E_WRONG_STATE),
                         RefusalName);

TEST_F(StreamingPinTest, FailingGetBufferIsRetriedUntilStop) {
  allocator_->SetGetBufferFailures(std::vector<HRESULT>(200000, E_FAIL));
  Connect();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(EventuallyTrue([&] { return allocator_->GetBufferCalls() >= 6; }, kBound));
  // Each retry waits a millisecond first: no tight loop.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5ms);
  EXPECT_EQ(Stop(), S_OK);
  const int calls = allocator_->GetBufferCalls();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(allocator_->GetBufferCalls(), calls);
  EXPECT_EQ(log_.fills.load(), 0);
  EXPECT_EQ(SampleCount(), 0u);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
}

TEST_F(StreamingPinTest, SuccessWithoutASampleCountsAsAFailedGetBuffer) {
  // A GetBuffer that reports a success code but hands out nothing.
  allocator_->SetGetBufferFailures(std::vector<HRESULT>(200000, S_FALSE));
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(EventuallyTrue([&] { return allocator_->GetBufferCalls() >= 3; }, kBound));
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(log_.fills.load(), 0);
}

// The peer keeps every sample, so the one-buffer allocator runs dry and the
// worker blocks in GetBuffer; the decommit in Stop must free it.
class HoardingPeerTest : public StreamingPinTest {
 protected:
  HoardingPeerTest() {
    peer_->SetReceiveCallback([this](IMediaSample* sample) {
      sample->AddRef();
      std::lock_guard lock(mutex_);
      hoard_.push_back(sample);
      return S_OK;
    });
  }
  ~HoardingPeerTest() override {
    // Stop before giving the samples back, or the worker would take more.
    if (filter_.Get() != nullptr) {
      EXPECT_EQ(Stop(), S_OK);
    }
    GiveBack();
  }
  void GiveBack() {
    std::vector<IMediaSample*> samples;
    {
      std::lock_guard lock(mutex_);
      samples.swap(hoard_);
    }
    for (IMediaSample* sample : samples) sample->Release();
  }

  std::mutex mutex_;
  std::vector<IMediaSample*> hoard_;
};

TEST_F(HoardingPeerTest, StopFreesAWorkerBlockedInGetBuffer) {
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  ASSERT_TRUE(allocator_->WaitUntilBlocked(1, kBound)) << "the second GetBuffer never went to sleep";
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(allocator_->TimedOutGetBuffers(), 0) << "Stop waited for the allocator to give up";
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_EQ(allocator_->GetBufferCalls(), 2);
  EXPECT_EQ(log_.fills.load(), 1);
  EXPECT_EQ(allocator_->OutstandingSamples(), 1);
  GiveBack();
  EXPECT_EQ(allocator_->OutstandingSamples(), 0);
}

TEST_F(HoardingPeerTest, StopFreesAWorkerBlockedInThePlatformAllocator) {
  // The peer has no allocator of its own, so the pin takes the platform's,
  // whose GetBuffer waits without a time limit: only the decommit before
  // Stop can free the worker.
  peer_->SetOwnAllocator(nullptr);
  Connect();
  IMemAllocator* platform_allocator = pin_->Allocator();
  ASSERT_NE(platform_allocator, nullptr);
  ASSERT_NE(platform_allocator, static_cast<IMemAllocator*>(allocator_.Get()));
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  ASSERT_TRUE(
      EventuallyTrue([&] { return TacitunePlatformAllocatorBlockedGetBuffers(platform_allocator) == 1; }, kBound));
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_EQ(TacitunePlatformAllocatorBlockedGetBuffers(platform_allocator), 0);
  EXPECT_EQ(log_.fills.load(), 1);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
}

// After a failed decommit a worker inside GetBuffer may wait for good: the
// peer keeps every buffer. Stop lets go of it and returns the failure at
// once, without waiting for the allocator to give up; the worker, whenever
// its GetBuffer returns, delivers nothing and ends, and the next Pause
// joins it.
TEST_F(HoardingPeerTest, FailedDecommitLetsStopReturnAndTheWorkerEndsWhenItsBufferComes) {
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  ASSERT_TRUE(allocator_->WaitUntilBlocked(1, kBound)) << "the second GetBuffer never went to sleep";
  allocator_->SetDecommitResult(E_FAIL);
  EXPECT_EQ(Stop(), E_FAIL);
  EXPECT_EQ(allocator_->TimedOutGetBuffers(), 0) << "Stop waited for the allocator to give up";
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(allocator_->BlockedGetBuffers(), 1) << "the worker is still inside GetBuffer";
  EXPECT_TRUE(pin_->HoldsThread());
  // A Pause while it still runs tries the decommit again; that fails too,
  // so the Pause is refused and commits nothing.
  EXPECT_EQ(Pause(), E_UNEXPECTED);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(allocator_->CommitCalls(), 1);
  EXPECT_EQ(allocator_->DecommitCalls(), 2);
  EXPECT_EQ(allocator_->BlockedGetBuffers(), 1);
  EXPECT_EQ(log_.worker_stops.load(), 0);

  GiveBack();  // GetBuffer hands the worker the buffer that came back
  ASSERT_TRUE(EventuallyTrue([&] { return pin_->HeldThreadHasEnded(); }, kBound)) << "the worker did not end";
  EXPECT_EQ(SampleCount(), 1u) << "delivered after Stop";
  EXPECT_EQ(log_.fills.load(), 1);
  EXPECT_EQ(allocator_->OutstandingSamples(), 0) << "the buffer it got went back";
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_EQ(peer_->EndOfStreamCount(), 0);
  EXPECT_EQ(allocator_->TimedOutGetBuffers(), 0);

  // The next Pause joins it and streams from a fresh worker.
  allocator_->SetDecommitResult(S_OK);
  ASSERT_EQ(Pause(), S_OK);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
  EXPECT_TRUE(peer_->WaitForSamples(2, kBound));
  EXPECT_EQ(log_.worker_starts.load(), 2);
}

// The next Pause or Disconnect after that Stop tries the decommit again.
// Once the allocator decommits, the worker it frees from GetBuffer ends at
// once and is joined there, delivering nothing: a Pause then streams from a
// fresh worker, a Disconnect leaves no thread behind.
class LetGoWorkerFreedTest : public HoardingPeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LetGoWorkerFreedTest, ByTheNextPauseOrDisconnectOnceTheDecommitWorks) {
  const bool by_pause = GetParam();
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  ASSERT_TRUE(allocator_->WaitUntilBlocked(1, kBound));
  allocator_->SetDecommitResult(E_FAIL);
  EXPECT_EQ(Stop(), E_FAIL);
  ASSERT_TRUE(pin_->HoldsThread());
  ASSERT_EQ(allocator_->BlockedGetBuffers(), 1);

  allocator_->SetDecommitResult(S_OK);
  if (by_pause) {
    ASSERT_EQ(Pause(), S_OK);
    EXPECT_EQ(log_.worker_starts.load(), 2);
  } else {
    EXPECT_EQ(Bounded([this] { return pin_->Disconnect(); }), S_OK);
    EXPECT_FALSE(pin_->HoldsThread());
    EXPECT_FALSE(allocator_->Committed());
  }
  EXPECT_EQ(allocator_->DecommitCalls(), 2);
  EXPECT_EQ(allocator_->TimedOutGetBuffers(), 0);
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
  // The freed GetBuffer handed out nothing, so nothing more was filled or
  // delivered; the peer still holds the one buffer, so a fresh worker
  // waits for it in GetBuffer.
  EXPECT_EQ(log_.fills.load(), 1);
  EXPECT_EQ(SampleCount(), 1u);
  if (by_pause) {
    EXPECT_TRUE(allocator_->WaitUntilBlocked(1, kBound)) << "no fresh worker";
  }
}

INSTANTIATE_TEST_SUITE_P(PauseOrDisconnect, LetGoWorkerFreedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pause" : "Disconnect";
                         });

// Everyone lets go while that worker still waits in GetBuffer: the pin is
// disconnected, the peer drops its connection and the allocator, the host
// its references on the filter and the allocator. Nothing of that waits for
// the worker; the worker's own references keep the filter and the allocator
// whole until it ends, and then the filter is torn down on the worker, whose
// reference was the last.
TEST_F(HoardingPeerTest, AFilterLetGoOfWhileItsWorkerWaitsGoesWhenTheWorkerEnds) {
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  ASSERT_TRUE(allocator_->WaitUntilBlocked(1, kBound));
  const LONG handles = TacitunePlatformHandlesOutstanding();  // the pin's two events and its thread among them
  allocator_->SetDecommitResult(E_FAIL);
  EXPECT_EQ(Stop(), E_FAIL);

  EXPECT_EQ(Bounded([this] { return pin_->Disconnect(); }), S_OK);
  peer_->Disconnect();
  peer_->SetOwnAllocator(nullptr);
  allocator_.Reset();  // the hoarded sample and the worker hold it now
  Bounded([this] {
    filter_.Reset();
    return 0;
  });
  EXPECT_EQ(log_.destroyed.load(), 0) << "destroyed while its worker still waits";

  GiveBack();
  if (!EventuallyTrue([&] { return log_.thread_mains_returned.load() == 1; }, kBound)) {
    FailAndEnd("the worker let go of did not end once its buffer came");
  }
  EXPECT_EQ(log_.destroyed.load(), 1);
  EXPECT_EQ(log_.destroyed_on.load(), log_.fill_thread.load()) << "torn down on the worker";
  EXPECT_FALSE(log_.thread_held_at_destruction);
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_EQ(log_.fills.load(), 1);
  EXPECT_EQ(SampleCount(), 1u);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles - 3);
}

// A worker outside GetBuffer at a failed decommit (here inside Receive) can
// still answer: Stop ends and joins it, so nothing is delivered after Stop
// has returned.
TEST_F(StreamingPinTest, FailedDecommitStillEndsAndJoinsAWorkerOutsideGetBuffer) {
  Gate go_on;
  std::atomic<bool> inside{false};
  peer_->SetReceiveCallback([&](IMediaSample*) {
    inside = true;
    go_on.WaitFor(kBound);
    return S_OK;
  });
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(EventuallyTrue([&] { return inside.load(); }, kBound));
  allocator_->SetDecommitResult(E_FAIL);
  auto stopping = std::async(std::launch::async, [this] { return filter_->Stop(); });
  // Posted: the Stop has decided to wait for the worker.
  const bool posted = EventuallyTrue([&] { return pin_->CommandPending(); }, kBound);
  go_on.Open();
  AwaitOrEnd(stopping, std::chrono::steady_clock::now() + kBound, "Stop did not return");
  EXPECT_TRUE(posted) << "Stop posted nothing to the worker";
  EXPECT_EQ(stopping.get(), E_FAIL);
  EXPECT_FALSE(pin_->HoldsThread()) << "not joined by Stop";
  EXPECT_EQ(pin_->LastExitCode(), 0u);
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_EQ(SampleCount(), 1u);
  allocator_->SetDecommitResult(S_OK);
}

TEST_F(StreamingPinTest, CommandsDuringStreamingAreAnsweredAndStreamingGoesOn) {
  pin_->pace = true;
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  EXPECT_EQ(Send(Command::Exit), E_UNEXPECTED);
  EXPECT_EQ(Send(Command::Init), E_UNEXPECTED);
  EXPECT_EQ(Send(77u), E_UNEXPECTED);
  EXPECT_EQ(Send(Command::Pause), S_OK);
  EXPECT_EQ(Send(Command::Run), S_OK);
  const size_t seen = SampleCount();
  EXPECT_TRUE(peer_->WaitForSamples(seen + 2, kBound));
  EXPECT_EQ(log_.streaming_starts.load(), 1);  // answered inside the loop
  EXPECT_EQ(log_.worker_starts.load(), 1);
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
  EXPECT_EQ(peer_->EndOfStreamCount(), 0);
}

TEST_F(StreamingPinTest, CommandLoopAnswersWhatItDoesNotKnowWithNotImplemented) {
  pin_->deliver = 0;
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));  // idle in the command loop now
  EXPECT_EQ(Send(Command::Init), E_NOTIMPL);
  EXPECT_EQ(Send(77u), E_NOTIMPL);
  EXPECT_EQ(Send(Command::Stop), S_OK);
  EXPECT_EQ(log_.worker_starts.load(), 1);  // Init did not run OnWorkerStart again
  // Run streams again from the command loop, as Pause does.
  EXPECT_EQ(Send(Command::Run), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(2, kBound));
  EXPECT_EQ(log_.streaming_starts.load(), 2);
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
}

TEST_F(StreamingPinTest, FilterRunPostsNothingToTheWorker) {
  pin_->deliver = 0;
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));
  ASSERT_EQ(Bounded([this] { return filter_->Run(0); }), S_OK);
  std::this_thread::sleep_for(30ms);  // a posted Pause or Run would stream again by now
  EXPECT_EQ(log_.streaming_starts.load(), 1);
  EXPECT_EQ(peer_->EndOfStreamCount(), 1);
  EXPECT_EQ(State(), State_Running);
}

TEST_F(StreamingPinTest, WorkerWaitingForInitRefusesEverythingElse) {
  ASSERT_EQ(pin_->StartThread(), TRUE);
  for (DWORD command : {1u, 2u, 3u, 4u, 77u}) EXPECT_EQ(Send(command), E_UNEXPECTED) << command;
  EXPECT_EQ(log_.worker_starts.load(), 0);
  EXPECT_EQ(Send(Command::Init), S_OK);
  EXPECT_EQ(log_.worker_starts.load(), 1);
  EXPECT_EQ(Send(Command::Exit), S_OK);
  pin_->JoinThread();
  EXPECT_EQ(pin_->LastExitCode(), 0u);
  EXPECT_EQ(log_.worker_stops.load(), 1);
}

TEST_F(StreamingPinTest, FailedWorkerStartFailsThePauseAndALaterPauseWorks) {
  pin_->start_result = E_OUTOFMEMORY;
  Connect();
  EXPECT_EQ(Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_EQ(pin_->LastExitCode(), 1u);
  EXPECT_FALSE(pin_->HoldsThread());  // joined, not left for the destructor
  EXPECT_FALSE(allocator_->Committed());
  EXPECT_EQ(log_.streaming_starts.load(), 0);  // Pause was never posted

  pin_->start_result = S_OK;
  pin_->deliver = 1;
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(log_.worker_starts.load(), 2);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
}

TEST_F(StreamingPinTest, FailedWorkerStopGivesExitCodeOne) {
  pin_->stop_result = E_FAIL;
  pin_->deliver = 0;
  Connect();
  ASSERT_EQ(Pause(), S_OK);
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(pin_->LastExitCode(), 1u);
  EXPECT_EQ(log_.worker_stops.load(), 1);
}

TEST_F(StreamingPinTest, FailedThreadCreationDecommitsAndALaterPauseWorks) {
  Connect();
  TacitunePlatformFailThreadCreation(1);
  EXPECT_EQ(Pause(), E_FAIL);
  TacitunePlatformFailThreadCreation(0);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_FALSE(allocator_->Committed());
  EXPECT_EQ(log_.worker_starts.load(), 0);

  pin_->deliver = 0;
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));
}

TEST_F(StreamingPinTest, PinWithoutItsEventsRefusesToActivate) {
  RefPtr<FakeInputPin> peer = MakeDouble<FakeInputPin>();
  RefPtr<ScriptedAllocator> allocator = MakeDouble<ScriptedAllocator>();
  peer->SetOwnAllocator(allocator.Get());
  HRESULT status = E_FAIL;
  TacitunePlatformFailEventCreation(1);
  auto* crippled = new NamedPin(&status, filter_.Get(), "NoEvents");
  TacitunePlatformFailEventCreation(0);
  ASSERT_EQ(status, S_OK);  // construction reports nothing of the events
  const OwnedMediaType pcm = MakePcmType(2, 22050);
  ASSERT_EQ(crippled->Connect(static_cast<IPin*>(peer.Get()), &pcm), S_OK);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Pause(), E_FAIL);
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_FALSE(crippled->HoldsThread());
    EXPECT_FALSE(allocator->Committed());
  }
  EXPECT_EQ(allocator->CommitCalls(), 2);
  EXPECT_EQ(peer->EndOfStreamCount(), 0);
  peer->Disconnect();
}

TEST_F(StreamingPinTest, FailedCommitStartsNoWorker) {
  allocator_->SetCommitResult(E_OUTOFMEMORY);
  Connect();
  EXPECT_EQ(Pause(), E_OUTOFMEMORY);
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_EQ(log_.worker_starts.load(), 0);
  allocator_->SetCommitResult(S_OK);
}

// A second streaming pin on the same filter, with a peer and an allocator of
// its own, for the faults that one pin's failure must not spread from.
class TwoPinTest : public StreamingPinTest {
 protected:
  TwoPinTest() {
    second_peer_->SetOwnAllocator(second_allocator_.Get());
    HRESULT status = E_FAIL;
    second_ = new LoopPin(&status, filter_.Get(), &second_log_);
    EXPECT_EQ(status, S_OK);
  }
  ~TwoPinTest() override {
    EXPECT_EQ(Stop(), S_OK);
    second_peer_->Disconnect();
  }
  void ConnectBoth() {
    Connect();
    ASSERT_EQ(second_->Connect(static_cast<IPin*>(second_peer_.Get()), &second_->preferred), S_OK);
  }
  // Counts deliveries that arrive after `closed_` is set: a worker that
  // outlived the Stop that should have ended it.
  void CountLateDeliveries() {
    auto late = [this](IMediaSample*) {
      if (closed_.load()) ++late_;
      return S_OK;
    };
    peer_->SetReceiveCallback(late);
    second_peer_->SetReceiveCallback(late);
  }

  RefPtr<FakeInputPin> second_peer_ = MakeDouble<FakeInputPin>();
  RefPtr<ScriptedAllocator> second_allocator_ = MakeDouble<ScriptedAllocator>();
  PinLog second_log_;
  LoopPin* second_ = nullptr;
  std::atomic<bool> closed_{false};
  std::atomic<int> late_{0};
};

// A failed decommit still ends every worker: a worker left running would go
// on delivering while the filter says Stopped, and every later Pause would
// fail on the handle it still held. (Stop joins it, unless it met the worker
// inside GetBuffer: then it let go of it, and the worker, whose buffers are
// free, ends at once by itself.)
TEST_F(TwoPinTest, FailedDecommitStillEndsEveryWorkerAndStopReportsIt) {
  pin_->pace = true;
  second_->pace = true;
  ConnectBoth();
  CountLateDeliveries();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  ASSERT_TRUE(second_peer_->WaitForSamples(1, kBound));

  allocator_->SetDecommitResult(E_FAIL);
  EXPECT_EQ(Stop(), E_FAIL);
  closed_ = true;
  EXPECT_EQ(State(), State_Stopped);
  // Both workers were told to stop, the first pin's failure
  // notwithstanding: each has ended and ran its stop, and none can deliver.
  EXPECT_TRUE(EventuallyTrue([&] { return !pin_->HoldsThread() || pin_->HeldThreadHasEnded(); }, kBound));
  EXPECT_FALSE(second_->HoldsThread());
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_EQ(second_log_.worker_stops.load(), 1);
  EXPECT_EQ(allocator_->OutstandingSamples(), 0);
  EXPECT_EQ(second_allocator_->DecommitCalls(), 1);
  EXPECT_EQ(Stop(), S_OK);  // stopped already: calls no pin
  EXPECT_EQ(allocator_->DecommitCalls(), 1);
  EXPECT_EQ(late_.load(), 0);

  // A later Pause starts fresh workers, even with the allocator still
  // committed from the failed decommit.
  closed_ = false;
  allocator_->SetDecommitResult(S_OK);
  const size_t seen = SampleCount();
  ASSERT_EQ(Pause(), S_OK);
  EXPECT_EQ(pin_->LastExitCode(), 0u);  // joined by the Stop, or by this Pause
  EXPECT_TRUE(peer_->WaitForSamples(seen + 1, kBound));
  EXPECT_EQ(log_.worker_starts.load(), 2);
  EXPECT_EQ(second_log_.worker_starts.load(), 2);
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_FALSE(allocator_->Committed());
}

// A Pause that fails at a later pin deactivates the pins it activated
// before: left active while the filter says Stopped, no Stop would reach
// them.
TEST_F(TwoPinTest, PauseDeactivatesThePinsItActivatedBeforeAFailure) {
  pin_->pace = true;
  second_->start_result = E_OUTOFMEMORY;  // its worker fails Init
  ConnectBoth();
  CountLateDeliveries();
  EXPECT_EQ(Pause(), E_OUTOFMEMORY);
  closed_ = true;
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_FALSE(second_->HoldsThread());
  EXPECT_EQ(log_.worker_starts.load(), 1);
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_FALSE(allocator_->Committed());
  EXPECT_FALSE(second_allocator_->Committed());
  EXPECT_EQ(allocator_->OutstandingSamples(), 0);
  EXPECT_EQ(late_.load(), 0);

  // And the next Pause works.
  closed_ = false;
  second_->start_result = S_OK;
  ASSERT_EQ(Pause(), S_OK);
  EXPECT_TRUE(peer_->WaitForSamples(1, kBound));
  EXPECT_TRUE(second_peer_->WaitForSamples(1, kBound));
  EXPECT_EQ(Stop(), S_OK);
  EXPECT_EQ(log_.worker_starts.load(), 2);
  EXPECT_EQ(second_log_.worker_starts.load(), 2);
}

// A worker that is still alive when the pin is activated (here one started
// by hand) keeps its allocator: activation refuses instead of committing or
// decommitting under it.
TEST_F(StreamingPinTest, ActivationNeverTouchesTheAllocatorOfALiveWorker) {
  Connect();
  ASSERT_TRUE(pin_->StartThread());
  EXPECT_EQ(Pause(), E_UNEXPECTED);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(allocator_->CommitCalls(), 0);
  EXPECT_EQ(allocator_->DecommitCalls(), 0);
  EXPECT_TRUE(pin_->HoldsThread());
  // End the hand-made worker: Init, then Exit from the command loop.
  EXPECT_EQ(Send(Command::Init), S_OK);
  EXPECT_EQ(Send(Command::Exit), S_OK);
  pin_->JoinThread();
  pin_->deliver = 0;
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForEndOfStream(1, kBound));
}

TEST_F(StreamingPinTest, ManyPauseStopCyclesLeaveNoThreadOrHandleBehind) {
  Connect();
  const LONG handles = TacitunePlatformHandlesOutstanding();
  constexpr int kCycles = 500;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // Alternate between a stop that meets a running stream and one that
    // meets an idle worker.
    pin_->deliver = cycle % 2 == 0 ? -1 : 1;
    ASSERT_EQ(Pause(), S_OK) << cycle;
    ASSERT_EQ(Stop(), S_OK) << cycle;
    ASSERT_FALSE(pin_->HoldsThread()) << cycle;
  }
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
  EXPECT_EQ(log_.worker_starts.load(), kCycles);
  EXPECT_EQ(log_.worker_stops.load(), kCycles);
  EXPECT_EQ(allocator_->CommitCalls(), kCycles);
  EXPECT_EQ(allocator_->DecommitCalls(), kCycles);
  EXPECT_EQ(allocator_->OutstandingSamples(), 0);
  EXPECT_EQ(pin_->LastExitCode(), 0u);
}

// Destroying a filter whose pin still streams (no Stop first) must neither
// hang nor leave the worker running into the pin as it is taken apart.
class DestroyWhileStreamingTest : public HoardingPeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DestroyWhileStreamingTest, FilterEndsTheWorkerBeforeItDestroysThePin) {
  const bool blocked_in_get_buffer = GetParam();
  if (!blocked_in_get_buffer) peer_->SetReceiveCallback(nullptr);
  pin_->pace = true;
  Connect();
  const LONG handles = TacitunePlatformHandlesOutstanding();
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(peer_->WaitForSamples(1, kBound));
  if (blocked_in_get_buffer) {
    ASSERT_TRUE(EventuallyTrue([&] { return allocator_->GetBufferCalls() >= 2; }, kBound));
  }

  peer_->Disconnect();  // the peer's reference would keep the filter alive
  Bounded([this] {
    filter_.Reset();
    return 0;
  });
  EXPECT_EQ(log_.destroyed.load(), 1);
  EXPECT_FALSE(log_.thread_held_at_destruction);  // joined before the pin's own destructor
  EXPECT_EQ(log_.worker_stops.load(), 1);
  EXPECT_FALSE(allocator_->Committed());
  // The pin's two events went with it, and the thread handle before it.
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles - 2);
  const int fills = log_.fills;
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log_.fills.load(), fills);
}

INSTANTIATE_TEST_SUITE_P(WhereTheWorkerIs, DestroyWhileStreamingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "BlockedInGetBuffer" : "Delivering");
                         });

// The host lets go of the filter while it runs, and the downstream pin holds
// the last reference (its connection). It drops it from the worker's own
// thread, inside one of the calls the worker makes out of the module: the
// filter is torn down there. The worker cannot join itself; it must end by
// itself and touch nothing of the freed pin on its way out (asan).
enum class DropIn { kReceive, kEndOfStream, kNotify };

struct LastReferenceCase {
  const char* name;
  DropIn where;
  bool platform_allocator;  // the peer has none of its own: the pin's was the only reference
};

void PrintTo(const LastReferenceCase& c, std::ostream* out) { *out << c.name; }

class LastReferenceOnTheWorkerTest : public StreamingPinTest,
                                     public ::testing::WithParamInterface<LastReferenceCase> {};

TEST_P(LastReferenceOnTheWorkerTest, TearsTheFilterDownThereAndTheWorkerEndsByItself) {
  const DropIn where = GetParam().where;
  Gate host_let_go;
  std::atomic<bool> reached{false};
  auto drop_connection = [this] { peer_->Disconnect(); };
  // The first Receive waits until the host has let go of the filter.
  peer_->SetReceiveCallback([&](IMediaSample*) {
    reached = true;
    if (!host_let_go.WaitFor(kBound)) return E_FAIL;
    if (where == DropIn::kReceive) drop_connection();
    return S_OK;
  });
  peer_->SetEndOfStreamCallback([&] {
    if (where == DropIn::kEndOfStream) drop_connection();
    return S_OK;
  });
  // The filter holds its event lock across Notify, so it must not be torn
  // down inside it: only once Notify has returned.
  std::atomic<int> destroyed_inside_notify{-1};
  graph_->SetNotifyCallback([&](LONG) {
    if (where != DropIn::kNotify) return;
    drop_connection();
    destroyed_inside_notify = log_.destroyed.load();
  });
  pin_->deliver = where == DropIn::kReceive ? -1 : 1;
  pin_->ending = where == DropIn::kNotify ? E_FAIL : S_FALSE;
  const LONG allocators = TacitunePlatformMemoryAllocatorsAlive();
  if (GetParam().platform_allocator) peer_->SetOwnAllocator(nullptr);
  Connect();
  const LONG handles = TacitunePlatformHandlesOutstanding();  // the pin's events among them
  ASSERT_EQ(Pause(), S_OK);
  ASSERT_TRUE(EventuallyTrue([&] { return reached.load(); }, kBound));
  Bounded([this] {
    filter_.Reset();  // the peer's connection holds the last reference now
    return 0;
  });
  ASSERT_EQ(log_.destroyed.load(), 0);
  host_let_go.Open();

  if (!EventuallyTrue([&] { return log_.thread_mains_returned.load() == 1; }, kBound)) {
    FailAndEnd("the worker did not end: the teardown on its own thread waits for itself");
  }
  EXPECT_EQ(log_.destroyed.load(), 1);
  EXPECT_EQ(log_.destroyed_on.load(), log_.fill_thread.load()) << "torn down on the worker";
  EXPECT_FALSE(log_.thread_held_at_destruction) << "the handle is let go of before the pin goes";
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles - 2) << "the pin's events and the thread handle are closed";
  EXPECT_EQ(peer_->Connector(), nullptr);
  EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators);
  EXPECT_FALSE(allocator_->Committed());
  EXPECT_EQ(allocator_->OutstandingSamples(), 0);
  EXPECT_EQ(log_.fills.load(), where == DropIn::kReceive ? 1 : 2);
  EXPECT_EQ(peer_->EndOfStreamCount(), where == DropIn::kReceive ? 0 : 1);
  EXPECT_EQ(graph_->Events().size(), where == DropIn::kNotify ? 1u : 0u);
  EXPECT_EQ(destroyed_inside_notify.load(), where == DropIn::kNotify ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(WhereItIsDropped, LastReferenceOnTheWorkerTest,
                         ::testing::Values(LastReferenceCase{"Receive", DropIn::kReceive, false},
                                           LastReferenceCase{"ReceiveWithThePlatformAllocator", DropIn::kReceive, true},
                                           LastReferenceCase{"EndOfStream", DropIn::kEndOfStream, false},
                                           LastReferenceCase{"Notify", DropIn::kNotify, false}),
                         [](const ::testing::TestParamInfo<LastReferenceCase>& info) { return info.param.name; });

TEST_F(StreamingPinTest, PinDestroyedOnItsOwnEndsItsIdleWorker) {
  // A pin with no worker-side members of its own may be destroyed while its
  // worker idles: the destructor stops and joins it.
  RefPtr<FakeInputPin> peer = MakeDouble<FakeInputPin>();
  RefPtr<ScriptedAllocator> allocator = MakeDouble<ScriptedAllocator>();
  peer->SetOwnAllocator(allocator.Get());
  HRESULT status = E_FAIL;
  auto* lone = new NamedPin(&status, filter_.Get(), "Lone");
  ASSERT_EQ(status, S_OK);
  const OwnedMediaType pcm = MakePcmType(2, 22050);
  ASSERT_EQ(lone->Connect(static_cast<IPin*>(peer.Get()), &pcm), S_OK);
  const LONG handles = TacitunePlatformHandlesOutstanding();
  ASSERT_EQ(Bounded([&] {
              ScopedLock hold(lone->PinLock());
              return lone->OnActivate();
            }),
            S_OK);
  ASSERT_TRUE(peer->WaitForEndOfStream(1, kBound));
  peer->Disconnect();
  Bounded([&] {
    delete lone;
    return 0;
  });
  EXPECT_EQ(filter_->PinCount(), 1);
  EXPECT_FALSE(allocator->Committed());
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles - 2);  // its events; the thread was joined
}

TEST_F(StreamingPinTest, DeactivationPostsNothingToAWorkerThatHasEnded) {
  Connect();
  pin_->quick_exit = 7;
  ASSERT_EQ(pin_->StartThread(), TRUE);
  ASSERT_TRUE(EventuallyTrue([&] { return pin_->HeldThreadHasEnded(); }, kBound));
  // Posting Stop to it would wait for an answer that never comes.
  EXPECT_EQ(Bounded([this] {
              ScopedLock hold(pin_->PinLock());
              return pin_->OnDeactivate();
            }),
            S_OK);
  EXPECT_FALSE(pin_->HoldsThread());
  EXPECT_EQ(pin_->LastExitCode(), 7u);
}

TEST_F(StreamingPinTest, QueryIdGivesTheOneBasedIndexAsText) {
  const LONG blocks = TacitunePlatformTaskBlocksOutstanding();
  std::vector<NamedPin*> more;
  for (int i = 2; i <= 12; ++i) {
    HRESULT status = E_FAIL;
    more.push_back(new NamedPin(&status, filter_.Get(), "N"));
    ASSERT_EQ(status, S_OK);
  }
  struct Case {
    StreamingPinBase* pin;
    const char* text;
  };
  for (const Case& c : {Case{pin_, "1"}, Case{more[0], "2"}, Case{more[10], "12"}}) {
    LPWSTR id = nullptr;
    ASSERT_EQ(c.pin->QueryId(&id), S_OK) << c.text;
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(testing::Narrow(id), c.text);
    // It is what FindPin reads back.
    IPin* found = nullptr;
    ASSERT_EQ(filter_->FindPin(id, &found), S_OK);
    EXPECT_EQ(found, c.pin->AsPin());
    found->Release();
    CoTaskMemFree(id);
  }
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks);
}

TEST_F(StreamingPinTest, QueryIdFailures) {
  EXPECT_EQ(pin_->QueryId(nullptr), E_POINTER);

  LPWSTR id = reinterpret_cast<LPWSTR>(0x1);
  TacitunePlatformFailTaskAllocation(1);
  EXPECT_EQ(pin_->QueryId(&id), E_OUTOFMEMORY);
  TacitunePlatformFailTaskAllocation(0);
  EXPECT_EQ(id, nullptr);

  ASSERT_EQ(filter_->RemoveStreamPin(pin_), S_OK);
  id = reinterpret_cast<LPWSTR>(0x1);
  EXPECT_EQ(pin_->QueryId(&id), VFW_E_NOT_FOUND);
  EXPECT_EQ(id, reinterpret_cast<LPWSTR>(0x1));  // not written
  ASSERT_EQ(filter_->AddStreamPin(pin_), S_OK);
}

TEST_F(StreamingPinTest, DefaultTypeOperationsUsePreferredType) {
  const OwnedMediaType pcm = MakePcmType(2, 22050);
  EXPECT_EQ(pin_->AcceptsType(pcm), S_OK);
  OwnedMediaType changed = pcm;
  changed.pbFormat[changed.cbFormat - 1] ^= 1;  // one format byte
  EXPECT_EQ(pin_->AcceptsType(changed), E_FAIL);
  EXPECT_EQ(pin_->AcceptsType(MakePcmType(1, 22050)), E_FAIL);

  OwnedMediaType offered;
  EXPECT_EQ(pin_->OfferedType(-1, offered), E_INVALIDARG);
  EXPECT_EQ(pin_->OfferedType(1, offered), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(pin_->OfferedType(0x7FFFFFFF, offered), VFW_S_NO_MORE_ITEMS);
  EXPECT_TRUE(SameType(offered, OwnedMediaType()));  // untouched so far
  EXPECT_EQ(pin_->OfferedType(0, offered), S_OK);
  EXPECT_TRUE(SameType(offered, pcm));
}

TEST_F(StreamingPinTest, WithoutPreferredTypeNothingIsOfferedOrAccepted) {
  pin_->base_preferred = true;
  OwnedMediaType offered = MakePcmType(1, 8000);
  const OwnedMediaType before = offered;
  EXPECT_EQ(pin_->OfferedType(0, offered), E_UNEXPECTED);
  EXPECT_TRUE(SameType(offered, before));  // left as it was
  EXPECT_EQ(pin_->OfferedType(-1, offered), E_INVALIDARG);
  EXPECT_EQ(pin_->OfferedType(1, offered), VFW_S_NO_MORE_ITEMS);
  // Not even a type equal to the empty one that a failed PreferredType
  // leaves behind.
  EXPECT_EQ(pin_->AcceptsType(OwnedMediaType()), E_FAIL);
  EXPECT_EQ(pin_->AcceptsType(MakePcmType(2, 22050)), E_FAIL);
  EXPECT_EQ(pin_->Connect(Peer(), &pin_->preferred), VFW_E_TYPE_NOT_ACCEPTED);
}

}  // namespace
}  // namespace tacitune
