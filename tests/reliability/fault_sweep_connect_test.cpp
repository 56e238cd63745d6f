// Fault sweep of the connect path: the class object, the filter, its pin,
// graph membership, connection to a downstream pin and disconnection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/fault_sweep.h"
#include "tests/support/com_apartment.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/silence_client.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {
namespace {

class ConnectPath final : public SweepPath {
 public:
  ConnectPath() {
    steps_ = {
        {"DllGetClassObject", [this] { return GetSilenceFactory(factory_); },
         [this] { EXPECT_NE(factory_.Get(), nullptr); }, [this](HRESULT) { EXPECT_EQ(factory_.Get(), nullptr); }},
        {"CreateInstance", [this] { return factory_->CreateInstance(nullptr, IID_IBaseFilter, filter_.PutVoid()); },
         [this] { EXPECT_NE(filter_.Get(), nullptr); }, [this](HRESULT) { EXPECT_EQ(filter_.Get(), nullptr); }},
        {"SetLength",
         [this] {
           RefPtr<ISilenceLength> length;
           HRESULT hr = filter_.QueryAs(IID_ISilenceLength, length);
           return FAILED(hr) ? hr : length->SetLength(1.0);
         }},
        {"FindPin", [this] { return filter_->FindPin(u"1", pin_.Put()); }, [this] { EXPECT_NE(pin_.Get(), nullptr); },
         [this](HRESULT) { EXPECT_EQ(pin_.Get(), nullptr); }},
        {"JoinFilterGraph", [this] { return filter_->JoinFilterGraph(graph_.Get(), u"Silence"); },
         [this] {
           FILTER_INFO info{};
           ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
           EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph_.Get()));
           // Without memory for its copy the filter keeps no name; that is
           // its documented answer, so only the graph must be right.
           const std::string name = Narrow(info.achName);
           EXPECT_TRUE(name == "Silence" || name.empty()) << name;
           if (info.pGraph) info.pGraph->Release();
         }},
        {"Connect", [this] { return pin_->Connect(downstream_.Get(), nullptr); },
         [this] { ExpectConnected(pin_.Get(), downstream_.Get()); },
         [this](HRESULT) { ExpectNotConnected(pin_.Get(), downstream_.Get()); }},
        // A connected filter that was handed out must be able to stream.
        {"PauseAndStop",
         [this] {
           HRESULT hr = filter_->Pause();
           if (FAILED(hr)) return hr;
           return filter_->Stop();
         },
         [this] {
           FILTER_STATE state = State_Running;
           EXPECT_EQ(filter_->GetState(0, &state), S_OK);
           EXPECT_EQ(state, State_Stopped);
         }},
        {"Disconnect",
         [this] {
           HRESULT hr = pin_->Disconnect();
           if (hr == S_OK) downstream_->Disconnect();
           return hr;
         },
         [this] { ExpectNotConnected(pin_.Get(), downstream_.Get()); }},
    };
  }
  ~ConnectPath() override {
    if (filter_) filter_->Stop();
    if (pin_) pin_->Disconnect();
    downstream_->Disconnect();
    pin_.Reset();
    if (filter_) filter_->JoinFilterGraph(nullptr, nullptr);
    filter_.Reset();
    factory_.Reset();
  }

  std::vector<Step>& Steps() override { return steps_; }
  void CheckBeforeRelease() override {
    // Only the test holds the doubles once the filter has let go.
    RefPtr<IBaseFilter> filter = std::move(filter_);
    if (filter) filter->Stop();
    if (pin_) pin_->Disconnect();
    downstream_->Disconnect();
    pin_.Reset();
    if (filter) filter->JoinFilterGraph(nullptr, nullptr);
    filter.Reset();
    EXPECT_EQ(downstream_->References(), 1);
    EXPECT_EQ(graph_->References(), 1);
  }

 private:
  RefPtr<FakeGraph> graph_ = MakeDouble<FakeGraph>();
  RefPtr<FakeInputPin> downstream_ = MakeDouble<FakeInputPin>();
  RefPtr<IClassFactory> factory_;
  RefPtr<IBaseFilter> filter_;
  RefPtr<IPin> pin_;
  std::vector<Step> steps_;
};

class ConnectSweep : public ModuleSweep {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;
};

TEST_P(ConnectSweep, EachRequestFailsInTurn) {
  SweepTally tally = SweepFaults("connect", TheFault(), [] { return std::make_unique<ConnectPath>(); });
  EXPECT_EQ(tally.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ConnectSweep, EachFaultAndModule(), SweepParamName);

}  // namespace
}  // namespace tacitune::testing
