// Fault sweep of the run path: a connected silence filter is paused, run,
// streamed to its end and stopped, with one resource failure injected.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/reliability/fault_sweep.h"
#include "tests/support/com_apartment.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/silence_client.h"

namespace tacitune::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStreamLimit = 20s;
constexpr size_t kBuffers = 10;  // one second of silence

class RunPath final : public SweepPath {
 public:
  void SetUp() override {
    ASSERT_EQ(GetSilenceFactory(factory_), S_OK);
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IBaseFilter, filter_.PutVoid()), S_OK);
    RefPtr<ISilenceLength> length;
    ASSERT_EQ(filter_.QueryAs(IID_ISilenceLength, length), S_OK);
    ASSERT_EQ(length->SetLength(1.0), S_OK);
    ASSERT_EQ(filter_->FindPin(u"1", pin_.Put()), S_OK);
    ASSERT_EQ(filter_->JoinFilterGraph(graph_.Get(), u"Silence"), S_OK);
    ASSERT_EQ(pin_->Connect(downstream_.Get(), nullptr), S_OK);

    steps_ = {
        {"Pause",
         [this] {
           samples_before_ = downstream_->Samples().size();
           ends_before_ = downstream_->EndOfStreamCount();
           events_before_ = graph_->Events().size();
           return filter_->Pause();
         },
         [this] { ExpectState(State_Paused); }, [this](HRESULT) { ExpectState(State_Stopped); }},
        {"Run", [this] { return filter_->Run(0); }, [this] { ExpectState(State_Running); }},
        {"StreamToEnd", [this] { return StreamToEnd(); }, [this] { ExpectOneFullStream(); }},
        {"Stop", [this] { return filter_->Stop(); }, [this] { ExpectState(State_Stopped); }},
    };
  }
  ~RunPath() override { Release(); }

  std::vector<Step>& Steps() override { return steps_; }
  // Whatever the fault broke, the same filter streams again from a stop.
  size_t ResumeAt(size_t) override { return 0; }
  void Recover(size_t) override {
    EXPECT_EQ(filter_->Stop(), S_OK);
    ExpectState(State_Stopped);
  }
  void CheckBeforeRelease() override {
    Release();
    EXPECT_EQ(downstream_->References(), 1);
    EXPECT_EQ(graph_->References(), 1);
  }

 private:
  void Release() {
    if (filter_) {
      filter_->Stop();
      if (pin_) pin_->Disconnect();
      downstream_->Disconnect();
      filter_->JoinFilterGraph(nullptr, nullptr);
    }
    pin_.Reset();
    filter_.Reset();
    factory_.Reset();
  }

  void ExpectState(FILTER_STATE expected) {
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(filter_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, expected);
  }

  // Waits for this run's end of stream, or for the abort a failure inside
  // the stream must raise; an abort is this step's failure.
  HRESULT StreamToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kStreamLimit;
    HRESULT abort = S_OK;
    while (downstream_->EndOfStreamCount() <= ends_before_ && std::chrono::steady_clock::now() < deadline) {
      std::vector<GraphEvent> events = graph_->Events();
      for (size_t i = events_before_; i < events.size(); ++i) {
        if (events[i].code == EC_ERRORABORT) abort = static_cast<HRESULT>(events[i].param1);
      }
      if (abort != S_OK) break;
      std::this_thread::sleep_for(1ms);
    }
    std::vector<GraphEvent> events = graph_->Events();
    for (size_t i = events_before_; i < events.size(); ++i) {
      EXPECT_EQ(events[i].code, EC_ERRORABORT) << "the only event a source raises is an abort";
      EXPECT_TRUE(FAILED(static_cast<HRESULT>(events[i].param1))) << "an abort carries its failure";
      abort = static_cast<HRESULT>(events[i].param1);
    }
    if (abort != S_OK) return FAILED(abort) ? abort : E_FAIL;
    if (downstream_->EndOfStreamCount() <= ends_before_) {
      ADD_FAILURE() << "neither the end of the stream nor an abort arrived";
      return E_FAIL;
    }
    return S_OK;
  }

  // The samples since the pause are exactly one second of
  // silence, in order, ended once.
  void ExpectOneFullStream() {
    std::vector<ReceivedSample> samples = downstream_->Samples();
    ASSERT_GE(samples.size(), samples_before_);
    std::vector<ReceivedSample> run(samples.begin() + static_cast<long>(samples_before_), samples.end());
    EXPECT_EQ(downstream_->EndOfStreamCount(), ends_before_ + 1);
    ASSERT_EQ(run.size(), kBuffers) << "an ended stream delivered every buffer";
    for (size_t i = 0; i < run.size(); ++i) {
      EXPECT_EQ(run[i].start, static_cast<REFERENCE_TIME>(i) * kBufferTime) << i;
      EXPECT_EQ(run[i].end, static_cast<REFERENCE_TIME>(i + 1) * kBufferTime) << i;
      EXPECT_EQ(run[i].actual_length, kFullBuffer) << i;
      EXPECT_TRUE(run[i].all_zero) << i;
    }
  }

  RefPtr<FakeGraph> graph_ = MakeDouble<FakeGraph>();
  RefPtr<FakeInputPin> downstream_ = MakeDouble<FakeInputPin>();
  RefPtr<IClassFactory> factory_;
  RefPtr<IBaseFilter> filter_;
  RefPtr<IPin> pin_;
  std::vector<Step> steps_;
  // Where the records stood when this stream was paused.
  size_t samples_before_ = 0;
  int ends_before_ = 0;
  size_t events_before_ = 0;
};

class RunSweep : public ModuleSweep {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;
};

TEST_P(RunSweep, EachRequestFailsInTurn) {
  SweepTally tally = SweepFaults("run", TheFault(), [] { return std::make_unique<RunPath>(); });
  EXPECT_EQ(tally.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, RunSweep, EachFaultAndModule(), SweepParamName);

}  // namespace
}  // namespace tacitune::testing
