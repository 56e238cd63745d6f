// The one-pin enumerator: Next, Skip and Reset walk a list of one pin as the
// interface has it, each pin handed out with a reference, the filter held
// for the enumerator's life, and a clone starting where its original stood.
#include "client/one_pin_enumerator.h"

#include <gtest/gtest.h>

#include <string>

#include "client/input_pin.h"
#include "kit/com_implements.h"
#include "platform/platform.h"
#include "tests/support/fault_injection.h"
#include "tests/support/idle_filter.h"

namespace tacitune::client {
namespace {

class Pin final : public InputPin {
 public:
  // A null filter is enough here, because the tests compare the pin's address and count and never
  // ask it for its owner.
  Pin() : InputPin(u"In", u"In", nullptr) {}
  HRESULT TT_STDCALL Receive(IMediaSample*) override { return S_OK; }
};

// Stands in for the filter: only its count matters here.
using Filter = tacitune::testing::IdleFilter;

// The enumerator counts on the filter but adds nothing to the pin, whose count stays 1 while
// `pins_` is alive. The pin must therefore outlive the enumerator, which the member order ensures:
// `pins_` is declared last and so is destroyed first.
class OnePinEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(filter_ && pin_);
    ASSERT_EQ(OnePinEnumerator::Create(filter_.Get(), pin_.Get(), 0, pins_.Put()), S_OK);
  }
  RefPtr<Filter> filter_ = MakeCom<Filter>();
  RefPtr<Pin> pin_ = MakeCom<Pin>();
  RefPtr<IEnumPins> pins_;
};

TEST_F(OnePinEnumeratorTest, NextHandsOutThePinOnceWithAReference) {
  struct Row {
    ULONG count;
    bool with_fetched;
    HRESULT expected;
    // Also says whether a pin is expected in `got[0]`, so it matters in rows that pass no count
    // pointer.
    ULONG fetched;
  };
  // From the start each time (Reset between rows).
  const Row rows[] = {
      {1, false, S_OK, 1}, {1, true, S_OK, 1}, {2, true, S_FALSE, 1}, {0, true, S_OK, 0}, {2, false, E_POINTER, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    ASSERT_EQ(pins_->Reset(), S_OK);
    // Two slots give a request for 2 its full room, and the second must stay null because there is
    // only one pin.
    IPin* got[2] = {};
    // No row expects 77, so a count left unwritten shows, above all in the row that asks for 0
    // pins.
    ULONG fetched = 77;
    EXPECT_EQ(pins_->Next(row.count, got, row.with_fetched ? &fetched : nullptr), row.expected);
    if (row.with_fetched) {
      EXPECT_EQ(fetched, row.fetched);
    }
    if (row.fetched == 1) {
      EXPECT_EQ(got[0], pin_->AsPin());
      // One reference is the fixture's and one came with the pin from `Next`; the release below
      // brings it back to 1.
      EXPECT_EQ(pin_->CurrentCount(), 2);
      got[0]->Release();
    }
    EXPECT_EQ(got[1], nullptr);
    EXPECT_EQ(pin_->CurrentCount(), 1);
  }
  IPin* got = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(pins_->Reset(), S_OK);
  ASSERT_EQ(pins_->Next(1, &got, &fetched), S_OK);
  got->Release();
  EXPECT_EQ(pins_->Next(1, &got, &fetched), S_FALSE) << "the one pin was handed out twice";
  EXPECT_EQ(fetched, 0u);
  // The list is already at its end, yet the null array gives E_POINTER and not S_FALSE.
  EXPECT_EQ(pins_->Next(1, nullptr, &fetched), E_POINTER);
}

TEST_F(OnePinEnumeratorTest, SkipPassesAtMostTheOnePin) {
  struct Row {
    ULONG start;  // pins passed before the skip
    ULONG count;
    HRESULT expected;
    bool pin_left;
  };
  // Skipping 2 from the start passes the one pin and runs out, so it gives S_FALSE and still
  // leaves the position at the end. Skipping 0 succeeds even at the end.
  const Row rows[] = {
      {0, 0, S_OK, true},  {0, 1, S_OK, false},    {0, 2, S_FALSE, false}, {0, 0xFFFFFFFFu, S_FALSE, false},
      {1, 0, S_OK, false}, {1, 1, S_FALSE, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.start) + "+" + std::to_string(row.count));
    ASSERT_EQ(pins_->Reset(), S_OK);
    if (row.start == 1) {
      ASSERT_EQ(pins_->Skip(1), S_OK);
    }
    EXPECT_EQ(pins_->Skip(row.count), row.expected);
    IPin* got = nullptr;
    ULONG fetched = 0;
    // The position cannot be read directly, so a `Next` for one pin shows whether the skip left
    // it.
    EXPECT_EQ(pins_->Next(1, &got, &fetched), row.pin_left ? S_OK : S_FALSE);
    if (got) got->Release();
  }
}

TEST_F(OnePinEnumeratorTest, HoldsTheFilterAndClonesItsPosition) {
  EXPECT_EQ(filter_->CurrentCount(), 2) << "the enumerator holds the filter";
  ASSERT_EQ(pins_->Skip(1), S_OK);
  RefPtr<IEnumPins> clone;
  ASSERT_EQ(pins_->Clone(clone.Put()), S_OK);
  // The fixture, the original and the clone now hold one reference each.
  EXPECT_EQ(filter_->CurrentCount(), 3);
  IPin* got = nullptr;
  ULONG fetched = 0;
  EXPECT_EQ(clone->Next(1, &got, &fetched), S_FALSE) << "the clone started over";
  // Going back to the start shows that the clone carries the pin itself and not just the end
  // position.
  ASSERT_EQ(clone->Reset(), S_OK);
  ASSERT_EQ(clone->Next(1, &got, &fetched), S_OK);
  got->Release();
  EXPECT_EQ(pins_->Clone(nullptr), E_POINTER);
  clone.Reset();
  pins_.Reset();
  EXPECT_EQ(filter_->CurrentCount(), 1);
  {
    testing::ScopedNothrowNewFailure failure(1);
    // A non-null start value shows that a failed `Create` clears the output pointer.
    IEnumPins* none = reinterpret_cast<IEnumPins*>(0x1);
    EXPECT_EQ(OnePinEnumerator::Create(filter_.Get(), pin_.Get(), 0, &none), E_OUTOFMEMORY);
    EXPECT_EQ(none, nullptr);
  }
}

}  // namespace
}  // namespace tacitune::client
