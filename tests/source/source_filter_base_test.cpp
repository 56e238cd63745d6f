#include "source/source_filter_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/public/test_hooks.h"
#include "tests/source/source_test_pins.h"
#include "tests/support/fault_injection.h"
#include "tests/support/wide_text.h"

namespace tacitune {
namespace {

using testing::CountOf;
using testing::FilterHolder;
using testing::NamedPin;

TEST(SourceFilterBaseTest, NewFilterHasNoPins) {
  FilterHolder filter;
  EXPECT_EQ(filter->PinCount(), 0);
  EXPECT_EQ(filter->PinAt(0), nullptr);
  IPin* found = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(filter->FindPin(u"1", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

class ThreePinFilterTest : public ::testing::Test {
 protected:
  ThreePinFilterTest() {
    for (const char* name : {"A", "B", "C"}) {
      HRESULT status = E_FAIL;
      pins_.push_back(new NamedPin(&status, filter_.Get(), name, &destroyed_));
      EXPECT_EQ(status, S_OK);
    }
  }

  NamedPin* A() { return pins_[0]; }
  NamedPin* B() { return pins_[1]; }
  NamedPin* C() { return pins_[2]; }

  std::vector<std::string> destroyed_;
  FilterHolder filter_;
  std::vector<NamedPin*> pins_;
};

TEST_F(ThreePinFilterTest, PinsStayInTheOrderAdded) {
  EXPECT_EQ(filter_->PinCount(), 3);
  EXPECT_EQ(filter_->PinAt(0), static_cast<PinBase*>(A()));
  EXPECT_EQ(filter_->PinAt(1), static_cast<PinBase*>(B()));
  EXPECT_EQ(filter_->PinAt(2), static_cast<PinBase*>(C()));
  EXPECT_EQ(filter_->PinIndexOf(A()->AsPin()), 0);
  EXPECT_EQ(filter_->PinIndexOf(B()->AsPin()), 1);
  EXPECT_EQ(filter_->PinIndexOf(C()->AsPin()), 2);
}

TEST_F(ThreePinFilterTest, PinAtOutOfRangeGivesNone) {
  EXPECT_EQ(filter_->PinAt(-1), nullptr);
  EXPECT_EQ(filter_->PinAt(filter_->PinCount()), nullptr);
  EXPECT_EQ(filter_->PinAt(0x7FFFFFFF), nullptr);
  EXPECT_EQ(filter_->PinAt(static_cast<LONG>(0x80000000u)), nullptr);
}

TEST_F(ThreePinFilterTest, PinIndexOfAnotherFiltersPinIsMinusOne) {
  FilterHolder other;
  HRESULT status = E_FAIL;
  auto* stranger = new NamedPin(&status, other.Get(), "X");
  ASSERT_EQ(status, S_OK);
  EXPECT_EQ(filter_->PinIndexOf(stranger->AsPin()), -1);
  EXPECT_EQ(filter_->PinIndexOf(nullptr), -1);
  EXPECT_EQ(other->PinIndexOf(stranger->AsPin()), 0);
}

struct FindCase {
  const char16_t* id;
  int pin;  // index of the pin found, or -1 for VFW_E_NOT_FOUND
};

TEST_F(ThreePinFilterTest, FindPinReadsTheLeadingDigits) {
  const FindCase cases[] = {
      {u"1", 0},
      {u"2", 1},
      {u"3", 2},
      {u"0", -1},
      {u"4", -1},
      {u"", -1},
      {u"2x", 1},                    // the digits stop at x
      {u"x2", -1},                   // no leading digit reads 0
      {u"02", 1},                    // leading zeros count for nothing
      {u"-1", -1},                   // a sign is not a digit
      {u" 2", -1},                   // nor is a space
      {u"3\u0663", 2},               // nor a digit of another script
      {u"4294967297", 0},            // 2^32 + 1 wraps to 1
      {u"4294967299", 2},            // 2^32 + 3
      {u"4294967296", -1},           // 2^32 wraps to 0
      {u"2147483648", -1},           // beyond the signed range: index 2^31 - 1
      {u"2147483649", -1},           // index 2^31 reads as negative, out of range
      {u"18446744073709551617", 0},  // 2^64 + 1, wrapping many times
  };
  const IPin* pins[] = {A()->AsPin(), B()->AsPin(), C()->AsPin()};
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::Narrow(c.id));
    const ULONG before = CountOf(filter_.Get());
    IPin* found = reinterpret_cast<IPin*>(0x1);
    const HRESULT hr = filter_->FindPin(c.id, &found);
    if (c.pin < 0) {
      EXPECT_EQ(hr, VFW_E_NOT_FOUND);
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(CountOf(filter_.Get()), before);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(found, pins[c.pin]);
      // One reference for the caller, on the filter that the pin shares.
      EXPECT_EQ(CountOf(filter_.Get()), before + 1);
      if (found != nullptr && found != reinterpret_cast<IPin*>(0x1)) found->Release();
    }
  }
}

TEST_F(ThreePinFilterTest, FindPinRefusesNullPointers) {
  EXPECT_EQ(filter_->FindPin(u"1", nullptr), E_POINTER);
  IPin* found = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(filter_->FindPin(nullptr, &found), E_POINTER);
  EXPECT_EQ(found, nullptr);
}

TEST_F(ThreePinFilterTest, RemoveKeepsTheOthersInOrder) {
  EXPECT_EQ(filter_->RemoveStreamPin(B()), S_OK);
  EXPECT_EQ(filter_->PinCount(), 2);
  EXPECT_EQ(filter_->PinAt(0), static_cast<PinBase*>(A()));
  EXPECT_EQ(filter_->PinAt(1), static_cast<PinBase*>(C()));
  EXPECT_EQ(filter_->PinIndexOf(C()->AsPin()), 1);
  EXPECT_EQ(filter_->PinIndexOf(B()->AsPin()), -1);
  EXPECT_EQ(filter_->RemoveStreamPin(B()), S_FALSE);
  EXPECT_EQ(filter_->PinCount(), 2);

  IPin* found = nullptr;
  ASSERT_EQ(filter_->FindPin(u"2", &found), S_OK);
  EXPECT_EQ(found, C()->AsPin());
  found->Release();

  // B is no longer the filter's: it goes by itself, and its own removal
  // finds nothing to remove.
  delete B();
  EXPECT_EQ(filter_->PinCount(), 2);
}

TEST_F(ThreePinFilterTest, RemovingEveryPinEmptiesTheArray) {
  EXPECT_EQ(filter_->RemoveStreamPin(A()), S_OK);
  EXPECT_EQ(filter_->RemoveStreamPin(C()), S_OK);
  EXPECT_EQ(filter_->RemoveStreamPin(B()), S_OK);
  EXPECT_EQ(filter_->PinCount(), 0);
  EXPECT_EQ(filter_->PinAt(0), nullptr);
  EXPECT_EQ(filter_->RemoveStreamPin(B()), S_FALSE);
  // The array can grow again from nothing.
  EXPECT_EQ(filter_->AddStreamPin(C()), S_OK);
  EXPECT_EQ(filter_->PinAt(0), static_cast<PinBase*>(C()));
  delete A();
  delete B();
}

TEST_F(ThreePinFilterTest, DestructionGoesFromLastToFirstBeforeTheLock) {
  filter_.Reset();
  // Each pin sees the count before it takes itself out; PinCount takes the
  // filter lock, so the lock was still alive for every one of them.
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"C:3", "B:2", "A:1"}));
}

TEST_F(ThreePinFilterTest, ArrayThatCannotGrowLeavesThePinsAsTheyWere) {
  // The array's growth is the last allocation of a pin's construction.
  const long before = testing::NothrowNewCalls();
  HRESULT status = E_FAIL;
  auto* d = new NamedPin(&status, filter_.Get(), "D");
  const long per_pin = testing::NothrowNewCalls() - before;
  ASSERT_EQ(status, S_OK);
  ASSERT_GE(per_pin, 1);
  ASSERT_EQ(filter_->PinCount(), 4);

  NamedPin* e = nullptr;
  {
    testing::ScopedNothrowNewFailure fail(per_pin);
    status = S_OK;
    e = new NamedPin(&status, filter_.Get(), "E");
  }
  EXPECT_EQ(status, E_OUTOFMEMORY);
  EXPECT_EQ(filter_->PinCount(), 4);
  const NamedPin* expected[] = {A(), B(), C(), d};
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ(filter_->PinAt(i), static_cast<const PinBase*>(expected[i])) << i;
  EXPECT_EQ(filter_->PinIndexOf(e->AsPin()), -1);
  // A pin left out of the array has no identifier.
  LPWSTR id = reinterpret_cast<LPWSTR>(0x1);
  EXPECT_EQ(e->QueryId(&id), VFW_E_NOT_FOUND);
  EXPECT_EQ(id, reinterpret_cast<LPWSTR>(0x1));
  delete e;
  EXPECT_EQ(filter_->PinCount(), 4);
}

}  // namespace
}  // namespace tacitune
