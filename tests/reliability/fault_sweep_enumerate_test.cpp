// Fault sweep of the enumerate path: the filter's pins and the pin's media
// types through their enumerators, with Next, Skip, Reset and Clone.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/reliability/fault_sweep.h"
#include "tests/support/com_apartment.h"
#include "tests/support/silence_client.h"

namespace tacitune::testing {
namespace {

class EnumeratePath final : public SweepPath {
 public:
  void SetUp() override {
    ASSERT_EQ(GetSilenceFactory(factory_), S_OK);
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IBaseFilter, filter_.PutVoid()), S_OK);
    ASSERT_EQ(filter_->FindPin(u"1", expected_pin_.Put()), S_OK);

    steps_ = {
        {"EnumPins", [this] { return filter_->EnumPins(pins_.Put()); }, [this] { EXPECT_NE(pins_.Get(), nullptr); },
         [this](HRESULT) { EXPECT_EQ(pins_.Get(), nullptr); }},
        {"PinsNext", [this] { return NextPin(pins_.Get(), pin_); },
         [this] { EXPECT_EQ(pin_.Get(), expected_pin_.Get()); }, [this](HRESULT) { EXPECT_EQ(pin_.Get(), nullptr); }},
        {"PinsClone", [this] { return pins_->Clone(pins_clone_.Put()); },
         [this] {
           // The clone goes on from its source's position: past the one pin.
           RefPtr<IPin> none;
           EXPECT_EQ(NextPin(pins_clone_.Get(), none), S_FALSE);
         },
         [this](HRESULT) { EXPECT_EQ(pins_clone_.Get(), nullptr); }},
        {"PinsResetSkip",
         [this] {
           HRESULT hr = pins_clone_->Reset();
           return FAILED(hr) ? hr : pins_clone_->Skip(1);
         },
         [this] {
           RefPtr<IPin> none;
           EXPECT_EQ(NextPin(pins_clone_.Get(), none), S_FALSE);
         }},
        {"EnumMediaTypes", [this] { return pin_->EnumMediaTypes(types_.Put()); },
         [this] { EXPECT_NE(types_.Get(), nullptr); }, [this](HRESULT) { EXPECT_EQ(types_.Get(), nullptr); }},
        {"TypesNext", [this] { return NextType(types_.Get()); }},
        {"TypesClone", [this] { return types_->Clone(types_clone_.Put()); },
         [this] { EXPECT_NE(types_clone_.Get(), nullptr); },
         [this](HRESULT) { EXPECT_EQ(types_clone_.Get(), nullptr); }},
        {"CloneResetNext",
         [this] {
           HRESULT hr = types_clone_->Reset();
           return FAILED(hr) ? hr : NextType(types_clone_.Get());
         }},
    };
  }

  std::vector<Step>& Steps() override { return steps_; }

 private:
  // Next for one pin: S_OK with the pin, S_FALSE with none, or a failure
  // that hands nothing out.
  static HRESULT NextPin(IEnumPins* pins, RefPtr<IPin>& pin) {
    IPin* got[1] = {reinterpret_cast<IPin*>(0x1)};
    ULONG fetched = 99;
    HRESULT hr = pins->Next(1, got, &fetched);
    if (hr == S_OK) {
      EXPECT_EQ(fetched, 1u);
      pin.Attach(got[0]);
    } else {
      EXPECT_EQ(fetched, 0u);
      EXPECT_TRUE(got[0] == nullptr || got[0] == reinterpret_cast<IPin*>(0x1)) << "nothing handed out";
    }
    return hr;
  }

  // Next for one type: S_OK only with the pin's format (freed here); a
  // refusal hands nothing out. S_FALSE would claim the list ended while the
  // type is still to come.
  static HRESULT NextType(IEnumMediaTypes* types) {
    AM_MEDIA_TYPE* got[1] = {nullptr};
    ULONG fetched = 99;
    HRESULT hr = types->Next(1, got, &fetched);
    if (hr == S_OK) {
      EXPECT_EQ(fetched, 1u);
      if (got[0]) ExpectSilenceFormat(*got[0]);
      EXPECT_NE(got[0], nullptr);
      DeleteTaskType(got[0]);
      return hr;
    }
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(got[0], nullptr);
    EXPECT_TRUE(FAILED(hr)) << "the one type is still to come, yet Next answered " << std::hex << hr;
    return FAILED(hr) ? hr : E_FAIL;
  }

  RefPtr<IClassFactory> factory_;
  RefPtr<IBaseFilter> filter_;
  RefPtr<IPin> expected_pin_;
  RefPtr<IEnumPins> pins_;
  RefPtr<IEnumPins> pins_clone_;
  RefPtr<IPin> pin_;
  RefPtr<IEnumMediaTypes> types_;
  RefPtr<IEnumMediaTypes> types_clone_;
  std::vector<Step> steps_;
};

class EnumerateSweep : public ModuleSweep {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;
};

TEST_P(EnumerateSweep, EachRequestFailsInTurn) {
  SweepTally tally = SweepFaults("enumerate", TheFault(), [] { return std::make_unique<EnumeratePath>(); });
  EXPECT_EQ(tally.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, EnumerateSweep, EachFaultAndModule(), SweepParamName);

}  // namespace
}  // namespace tacitune::testing
