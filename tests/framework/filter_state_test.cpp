// The filter's state machine: which connected pins are called, in which
// order, and what state and result follow, for every transition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/com_apartment.h"
#include "tests/support/counted_object.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/test_filter.h"
#include "tests/support/test_media_types.h"

namespace tacitune::testing {
namespace {

// Drives a filter through Stop, Pause and Run and checks the pin calls, the resulting state and
// the returned code. The main fixture connects pins A and B to fake peers and leaves U
// unconnected; each pin's script sets what its callbacks return, and the filter's call log keeps
// their order. A parameterised table covers the transitions that succeed, and separate tests make
// single callbacks fail to show what is rolled back and what is kept. Further tests use filters of
// their own to look at a derived Pause and at the state seen from inside a callback.
constexpr HRESULT kPinFailure = static_cast<HRESULT>(0x80047777u);
constexpr HRESULT kOtherFailure = static_cast<HRESULT>(0x80048888u);

// A filter with two connected pins A and B and an unconnected pin U.
class FilterStateTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;

 protected:
  // The order of the AddPin calls is the order in which the filter walks its pins, so the expected
  // logs name A before B.
  FilterStateTest() : filter_(new TestFilter) {
    a_ = filter_->AddPin(u"A");
    b_ = filter_->AddPin(u"B");
    u_ = filter_->AddPin(u"U");
    Connect(a_, peer_a_.Get());
    Connect(b_, peer_b_.Get());
  }
  // Tests may end paused or running, so the filter is stopped before its pins lose their peers.
  // Each end of a connection is disconnected separately, and results are ignored because a script
  // may still make Stop fail.
  ~FilterStateTest() override {
    filter_->Stop();
    a_->Disconnect();
    b_->Disconnect();
    peer_a_->Disconnect();
    peer_b_->Disconnect();
  }

  // An ASSERT macro returns from the enclosing function and so needs one that returns void; a
  // constructor could not hold it directly.
  static void Connect(TestPin* pin, FakeInputPin* peer) {
    pin->script.accept_all = true;
    pin->script.offered = {MakePcmType(2, 22050)};
    ASSERT_EQ(pin->Connect(peer, nullptr), S_OK);
  }

  FILTER_STATE State() {
    // Starts at a value that is no filter state, so a GetState that stored nothing could not pass
    // for a real answer.
    FILTER_STATE state = static_cast<FILTER_STATE>(-1);
    EXPECT_EQ(filter_->GetState(0, &state), S_OK);
    return state;
  }

  // Brings the filter into `state` with no failures, then clears the log.
  void Enter(FILTER_STATE state) {
    if (state == State_Paused) {
      ASSERT_EQ(filter_->Pause(), S_OK);
    }
    // Run goes straight from Stopped and activates the pins on the way, which puts four calls in
    // the log. They are cleared below so that a test sees only its own.
    if (state == State_Running) {
      ASSERT_EQ(filter_->Run(0), S_OK);
    }
    ASSERT_EQ(State(), state);
    filter_->CallLog().clear();
  }

  RefPtr<FakeInputPin> peer_a_ = MakeDouble<FakeInputPin>();
  RefPtr<FakeInputPin> peer_b_ = MakeDouble<FakeInputPin>();
  ComponentRef<TestFilter> filter_;
  TestPin* a_;
  TestPin* b_;
  TestPin* u_;
};

enum class Op { kStop, kPause, kRun };

// One row of the table. `calls` holds only what `op` causes, because Enter empties the log after
// reaching `from`.
struct Transition {
  const char* name;
  FILTER_STATE from;
  Op op;
  std::vector<std::string> calls;
  FILTER_STATE to;
};

// Each row gets a newly built fixture, so no state or log carries over from one transition to the
// next.
class FilterTransitionTest : public FilterStateTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(FilterTransitionTest, CallsConnectedPinsInOrderAndEndsInState) {
  const Transition& t = GetParam();
  Enter(t.from);
  HRESULT hr = E_FAIL;
  switch (t.op) {
    case Op::kStop:
      hr = filter_->Stop();
      break;
    case Op::kPause:
      hr = filter_->Pause();
      break;
    case Op::kRun:
      // The start time differs from the 0 that Enter uses, so the RunWhenRunning row also shows
      // that a changed start time alone calls no pin.
      hr = filter_->Run(1234);
      break;
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(filter_->CallLog(), t.calls);
  EXPECT_EQ(State(), t.to);
  // The unconnected pin takes no part in any state change.
  EXPECT_EQ(u_->record.activate_calls + u_->record.deactivate_calls + u_->record.run_start_calls, 0);
}

// Nine rows pair each of the three states with each of the three operations. Pausing a running
// filter changes the state without calling a pin. Run from Stopped activates both pins before it
// starts either, so no pin is started while another is still inactive.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, FilterTransitionTest,
    ::testing::Values(
        Transition{"StopWhenStopped", State_Stopped, Op::kStop, {}, State_Stopped},
        Transition{"StopWhenPaused", State_Paused, Op::kStop, {"A.OnDeactivate", "B.OnDeactivate"}, State_Stopped},
        Transition{"StopWhenRunning", State_Running, Op::kStop, {"A.OnDeactivate", "B.OnDeactivate"}, State_Stopped},
        Transition{"PauseWhenStopped", State_Stopped, Op::kPause, {"A.OnActivate", "B.OnActivate"}, State_Paused},
        Transition{"PauseWhenPaused", State_Paused, Op::kPause, {}, State_Paused},
        Transition{"PauseWhenRunning", State_Running, Op::kPause, {}, State_Paused},
        Transition{"RunWhenStopped",
                   State_Stopped,
                   Op::kRun,
                   {"A.OnActivate", "B.OnActivate", "A.OnRunStart", "B.OnRunStart"},
                   State_Running},
        Transition{"RunWhenPaused", State_Paused, Op::kRun, {"A.OnRunStart", "B.OnRunStart"}, State_Running},
        Transition{"RunWhenRunning", State_Running, Op::kRun, {}, State_Running}),
    [](const ::testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

TEST_F(FilterStateTest, RunPassesItsStartTimeToThePinsAndKeepsIt) {
  ASSERT_EQ(filter_->Run(777), S_OK);
  EXPECT_EQ(a_->record.last_run_start, 777);
  EXPECT_EQ(b_->record.last_run_start, 777);
  EXPECT_EQ(filter_->RunStartTime(), 777);
  // On a running filter only the start time changes.
  ASSERT_EQ(filter_->Run(999), S_OK);
  EXPECT_EQ(filter_->RunStartTime(), 999);
  EXPECT_EQ(a_->record.run_start_calls, 1);
}

// A filter that says Stopped calls no pin on Stop, so a pin left active by a
// failed Pause would stream on unseen: Pause deactivates it again.
TEST_F(FilterStateTest, SecondPinFailingActivationDeactivatesTheFirstAgain) {
  b_->script.activate_result = kPinFailure;
  EXPECT_EQ(filter_->Pause(), kPinFailure);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(filter_->CallLog(), (std::vector<std::string>{"A.OnActivate", "B.OnActivate", "A.OnDeactivate"}));
  EXPECT_EQ(b_->record.deactivate_calls, 0);  // the failing pin undid its own start
  // The first pin's deactivation failing changes nothing of the report.
  filter_->CallLog().clear();
  a_->script.deactivate_result = kOtherFailure;
  // The second Pause walks from A again because the failed one left the filter Stopped. A's
  // kOtherFailure from the rollback is dropped in favour of B's kPinFailure, the reason the Pause
  // failed.
  EXPECT_EQ(filter_->Pause(), kPinFailure);
  EXPECT_EQ(filter_->CallLog(), (std::vector<std::string>{"A.OnActivate", "B.OnActivate", "A.OnDeactivate"}));
  EXPECT_EQ(State(), State_Stopped);
}

TEST_F(FilterStateTest, FirstPinFailingActivationStopsTheWalk) {
  a_->script.activate_result = kPinFailure;
  EXPECT_EQ(filter_->Pause(), kPinFailure);
  // No pin was activated before the failing one, so there is nothing to deactivate and B is not
  // reached.
  EXPECT_EQ(filter_->CallLog(), (std::vector<std::string>{"A.OnActivate"}));
  EXPECT_EQ(State(), State_Stopped);
}

TEST_F(FilterStateTest, RunFromStoppedWithFailingActivationStaysStoppedAndStartsNoPin) {
  b_->script.activate_result = kPinFailure;
  // Run activates the pins by way of Pause and returns Pause's failure before any OnRunStart.
  EXPECT_EQ(filter_->Run(55), kPinFailure);
  EXPECT_EQ(State(), State_Stopped);
  EXPECT_EQ(a_->record.run_start_calls, 0);
  EXPECT_EQ(filter_->RunStartTime(), 55);  // stored whatever follows
}

TEST_F(FilterStateTest, SecondPinFailingRunStartLeavesFilterPaused) {
  b_->script.run_start_result = kPinFailure;
  EXPECT_EQ(filter_->Run(10), kPinFailure);
  EXPECT_EQ(State(), State_Paused);
  // Unlike a failed activation, a failed run start is not rolled back: the log has no
  // OnDeactivate, and both pins stay active, which matches the Paused state.
  EXPECT_EQ(filter_->CallLog(),
            (std::vector<std::string>{"A.OnActivate", "B.OnActivate", "A.OnRunStart", "B.OnRunStart"}));
}

TEST_F(FilterStateTest, RunFromPausedWithFailingRunStartStaysPaused) {
  Enter(State_Paused);
  a_->script.run_start_result = kPinFailure;
  EXPECT_EQ(filter_->Run(10), kPinFailure);
  EXPECT_EQ(State(), State_Paused);
  // The walk ends at the first failing run start, so B gets no OnRunStart.
  EXPECT_EQ(filter_->CallLog(), (std::vector<std::string>{"A.OnRunStart"}));
}

// Stop does not break off at a failure as Pause and Run do. Each connected pin is still
// deactivated, the first failure is returned, and the filter ends Stopped either way.
TEST_F(FilterStateTest, StopCallsBothFailingPinsAndReportsTheFirstFailure) {
  Enter(State_Running);
  a_->script.deactivate_result = kPinFailure;
  b_->script.deactivate_result = kOtherFailure;
  EXPECT_EQ(filter_->Stop(), kPinFailure);
  EXPECT_EQ(filter_->CallLog(), (std::vector<std::string>{"A.OnDeactivate", "B.OnDeactivate"}));
  EXPECT_EQ(State(), State_Stopped);
}

TEST_F(FilterStateTest, StopReportsTheSecondPinsFailureWhenTheFirstSucceeds) {
  Enter(State_Paused);
  b_->script.deactivate_result = kOtherFailure;
  EXPECT_EQ(filter_->Stop(), kOtherFailure);
  EXPECT_EQ(State(), State_Stopped);
}

// Run must reach Pause through the interface, so a derived filter's own
// Pause takes part.
class PauseCountingFilter final : public FilterBase {
 public:
  PauseCountingFilter() : FilterBase(nullptr, &lock_, kTestFilterClsid) {}
  LONG PinCount() override { return 0; }
  PinBase* PinAt(LONG) override { return nullptr; }
  HRESULT TT_STDCALL FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  // The call is counted before the scripted result is looked at. A scripted failure skips
  // FilterBase::Pause, so the state stays Stopped.
  HRESULT TT_STDCALL Pause() override {
    ++pause_calls;
    return pause_result != S_OK ? pause_result : FilterBase::Pause();
  }
  int pause_calls = 0;
  HRESULT pause_result = S_OK;

 private:
  CriticalSection lock_;
};

TEST(FilterRunTest, RunFromStoppedCallsTheDerivedPause) {
  ComponentRef<PauseCountingFilter> filter(new PauseCountingFilter);
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(filter->pause_calls, 1);
  EXPECT_EQ(filter->State(), State_Running);
  ASSERT_EQ(filter->Run(0), S_OK);  // already running: no Pause
  EXPECT_EQ(filter->pause_calls, 1);

  // Run calls Pause only from Stopped, so the filter has to be stopped before the scripted failure
  // can take effect.
  ASSERT_EQ(filter->Stop(), S_OK);
  filter->pause_result = kPinFailure;
  EXPECT_EQ(filter->Run(0), kPinFailure);
  EXPECT_EQ(filter->State(), State_Stopped);
}

TEST(FilterRunTest, OnlyUnconnectedPinsMeansNothingIsCalled) {
  ComponentRef<TestFilter> filter(new TestFilter);
  TestPin* pin = filter->AddPin(u"lonely");
  ASSERT_EQ(filter->Run(5), S_OK);
  EXPECT_EQ(filter->State(), State_Running);
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(pin->record.activate_calls + pin->record.run_start_calls + pin->record.deactivate_calls, 0);
}

// During the pins' calls the filter still reports its previous state; the
// streaming pin's OnActivate relies on that.
TEST(FilterRunTest, PinsSeeThePreviousStateDuringTheirCalls) {
  ComponentRef<TestFilter> filter(new TestFilter);
  TestPin* pin = filter->AddPin(u"P");
  RefPtr<FakeInputPin> peer = MakeDouble<FakeInputPin>();
  pin->script.accept_all = true;
  pin->script.offered = {MakePcmType(2, 22050)};
  ASSERT_EQ(pin->Connect(peer.Get(), nullptr), S_OK);

  std::vector<std::pair<std::string, FILTER_STATE>> seen;
  std::vector<bool> paused_or_running;
  // The observer runs inside Run and Stop and notes the state at the moment of each callback,
  // which cannot be seen after they return.
  pin->script.observer = [&](const std::string& call) {
    seen.emplace_back(call, filter->State());
    paused_or_running.push_back(filter->IsPausedOrRunning());
  };
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  // Run from Stopped shows Stopped during activation, becomes Paused before the run start, and is
  // Running only once that has succeeded; Stop still shows Running while it deactivates.
  // IsPausedOrRunning therefore gives false, true, true.
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, FILTER_STATE>>{
                {"P.OnActivate", State_Stopped}, {"P.OnRunStart", State_Paused}, {"P.OnDeactivate", State_Running}}));
  EXPECT_EQ(paused_or_running, (std::vector<bool>{false, true, true}));
  pin->Disconnect();
  peer->Disconnect();
}

TEST(FilterStateQueryTest, GetStateNeverWaitsAndChecksItsPointer) {
  ComponentRef<TestFilter> filter(new TestFilter);
  // Preset to a state the filter is not in, so reading Stopped proves that the call stored it.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(INFINITE, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
}

}  // namespace
}  // namespace tacitune::testing
