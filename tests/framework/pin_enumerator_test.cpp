// IEnumPins over a filter's pins, including the out-of-sync behaviour.
#include "framework/pin_enumerator.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/counted_object.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_filter.h"

namespace tacitune::testing {
namespace {

// Checks the enumerators that a filter's EnumPins creates over three pins, A, B and C. An
// enumerator keeps a position, the version of the pin set it last saw and a record of the pins it
// has handed out. When the filter's version moves on, Next starts over and leaves out the recorded
// pins, while Skip and Clone refuse until Reset. The tests change the version, hide a pin or make
// an allocation fail, then read the result through Take, which compares pins by address.
class PinEnumeratorTest : public ::testing::Test {
 protected:
  PinEnumeratorTest() {
    a_ = filter_->AddPin(u"A");
    b_ = filter_->AddPin(u"B");
    c_ = filter_->AddPin(u"C");
  }
  // The body runs before the members are destroyed, so the enumerators are released while filter_
  // still holds the filter.
  ~PinEnumeratorTest() override {
    for (IEnumPins* e : enumerators_) e->Release();
  }

  IEnumPins* NewEnumerator() {
    IEnumPins* e = nullptr;
    EXPECT_EQ(filter_->EnumPins(&e), S_OK);
    // The destructor releases what is listed here, so a test must not give up an enumerator's last
    // reference itself.
    enumerators_.push_back(e);
    return e;
  }
  ULONG FilterReferences() { return ReferencesOf(filter_->AsBaseFilter()); }

  // Fetches up to `count` pins; returns them and releases them.
  std::vector<IPin*> Take(IEnumPins* e, ULONG count, HRESULT expected) {
    std::vector<IPin*> pins(count + 1, nullptr);
    // Larger than any count the tests ask for, so a Next that leaves it unwritten fails the check
    // against count.
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(count, pins.data(), &fetched), expected);
    EXPECT_LE(fetched, count);
    pins.resize(fetched);
    for (IPin* pin : pins) pin->Release();
    // The pointers stay valid for comparison although their references are gone, because filter_
    // keeps the pins alive.
    return pins;
  }

  ComponentRef<TestFilter> filter_{new TestFilter};
  TestPin* a_;
  TestPin* b_;
  TestPin* c_;
  std::vector<IEnumPins*> enumerators_;
};

TEST(PinEnumeratorSinglePinTest, NextHandsOutThePinOnceUntilReset) {
  ComponentRef<TestFilter> filter(new TestFilter);
  TestPin* only = filter->AddPin(u"only");
  IEnumPins* e = nullptr;
  ASSERT_EQ(filter->EnumPins(&e), S_OK);
  // Taken after EnumPins, so the enumerator's own reference is included and only the pin handed
  // out adds one.
  const ULONG before = ReferencesOf(filter->AsBaseFilter());

  IPin* pin = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(1, &pin, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(pin, only->AsPin());
  EXPECT_EQ(ReferencesOf(filter->AsBaseFilter()), before + 1);
  pin->Release();

  pin = nullptr;
  EXPECT_EQ(e->Next(1, &pin, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(pin, nullptr);

  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(1, &pin, nullptr), S_OK);  // a count of 1 needs no fetched count
  EXPECT_EQ(pin, only->AsPin());
  pin->Release();
  e->Release();
}

TEST_F(PinEnumeratorTest, ArgumentChecks) {
  IEnumPins* e = NewEnumerator();
  IPin* pins[3] = {};
  EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
  // With more than one slot the caller could not tell how many were filled, so the fetched count
  // is required.
  EXPECT_EQ(e->Next(2, pins, nullptr), E_INVALIDARG);
  ULONG fetched = 99;
  // Asking for nothing gives S_FALSE although three pins are left, and still writes the count.
  EXPECT_EQ(e->Next(0, pins, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  EXPECT_EQ(filter_->EnumPins(nullptr), E_POINTER);
}

TEST_F(PinEnumeratorTest, NextGivesWhatIsLeftAndSaysWhenItIsShort) {
  IEnumPins* e = NewEnumerator();
  EXPECT_EQ(Take(e, 2, S_OK), (std::vector<IPin*>{a_->AsPin(), b_->AsPin()}));
  // S_FALSE means fewer than asked, not none: of the 5 requested, C is still delivered and has to
  // be released.
  EXPECT_EQ(Take(e, 5, S_FALSE), (std::vector<IPin*>{c_->AsPin()}));
  EXPECT_EQ(Take(e, 1, S_FALSE), std::vector<IPin*>{});
}

TEST_F(PinEnumeratorTest, SkipMovesOnlyWithinTheRemainingPins) {
  IEnumPins* e = NewEnumerator();
  ASSERT_EQ(e->Skip(2), S_OK);
  EXPECT_EQ(e->Skip(2), S_FALSE);  // one pin left: the position stays
  // 2 + 1 reaches the end exactly, which is still a full skip; only going past the end is refused.
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(Take(e, 1, S_FALSE), std::vector<IPin*>{});
  ASSERT_EQ(e->Reset(), S_OK);
  // As a signed number this count would be -1 and pass a check against the three pins left. The
  // refused skip has to leave the position at A.
  EXPECT_EQ(e->Skip(0xFFFFFFFFu), S_FALSE);  // compared unsigned
  EXPECT_EQ(Take(e, 1, S_OK), (std::vector<IPin*>{a_->AsPin()}));
}

TEST_F(PinEnumeratorTest, CloneContinuesFromTheSamePlaceIndependently) {
  IEnumPins* e = NewEnumerator();
  Take(e, 1, S_OK);
  IEnumPins* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  enumerators_.push_back(clone);
  EXPECT_EQ(Take(clone, 1, S_OK), (std::vector<IPin*>{b_->AsPin()}));
  EXPECT_EQ(Take(clone, 1, S_OK), (std::vector<IPin*>{c_->AsPin()}));
  // The clone has moved on to the end, yet e still stands at B: the position is copied, not
  // shared.
  EXPECT_EQ(Take(e, 1, S_OK), (std::vector<IPin*>{b_->AsPin()}));
}

TEST_F(PinEnumeratorTest, QueryInterfaceKnowsOnlyItsOwnInterface) {
  IEnumPins* e = NewEnumerator();
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(e->QueryInterface(IID_IEnumMediaTypes, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(e->QueryInterface(IID_IEnumPins, nullptr), E_POINTER);
  for (const IID* iid : {&IID_IEnumPins, &IID_IUnknown}) {
    ASSERT_EQ(e->QueryInterface(*iid, &face), S_OK);
    EXPECT_EQ(face, static_cast<IEnumPins*>(e));
    // An enumerator has its own count, starting at 1, unlike a pin. The query raised it to 2, so
    // this Release returns 1.
    EXPECT_EQ(e->Release(), 1u);
  }
  EXPECT_EQ(e->AddRef(), 2u);
  EXPECT_EQ(e->Release(), 1u);
}

TEST_F(PinEnumeratorTest, EnumeratorHoldsTheFilterUntilItsLastRelease) {
  const ULONG before = FilterReferences();
  const LONG live = LiveObjectCount();
  IEnumPins* e = nullptr;
  ASSERT_EQ(filter_->EnumPins(&e), S_OK);
  EXPECT_EQ(FilterReferences(), before + 1);
  EXPECT_EQ(LiveObjectCount(), live);  // enumerators are not counted
  IEnumPins* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(FilterReferences(), before + 2);
  e->Release();
  clone->Release();
  EXPECT_EQ(FilterReferences(), before);
}

TEST_F(PinEnumeratorTest, OutOfMemoryStoresNothing) {
  IEnumPins* e = reinterpret_cast<IEnumPins*>(1);
  const ULONG before = FilterReferences();
  {
    ScopedNothrowNewFailure fail(1);
    EXPECT_EQ(filter_->EnumPins(&e), E_OUTOFMEMORY);
  }
  EXPECT_EQ(e, nullptr);
  e = NewEnumerator();
  IEnumPins* clone = reinterpret_cast<IEnumPins*>(1);
  {
    ScopedNothrowNewFailure fail(1);
    EXPECT_EQ(e->Clone(&clone), E_OUTOFMEMORY);
  }
  EXPECT_EQ(clone, nullptr);
  // The one extra reference belongs to e; neither failed call left one on the filter.
  EXPECT_EQ(FilterReferences(), before + 1);
}

TEST_F(PinEnumeratorTest, OutOfSyncNextResynchronisesAndHandsOutOnlyUnseenPins) {
  IEnumPins* e = NewEnumerator();
  Take(e, 1, S_OK);  // A
  filter_->SetPinSetVersion(2);
  // The walk starts over at A, which is on record and left out. B and C make two of the three
  // asked for, hence S_FALSE.
  EXPECT_EQ(Take(e, 3, S_FALSE), (std::vector<IPin*>{b_->AsPin(), c_->AsPin()}));
  // In sync again: nothing left.
  EXPECT_EQ(Take(e, 3, S_FALSE), std::vector<IPin*>{});
  filter_->SetPinSetVersion(3);
  EXPECT_EQ(Take(e, 3, S_FALSE), std::vector<IPin*>{});  // all seen
  // Reset clears the record as well as the position, so A, B and C all come again.
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(Take(e, 3, S_OK), (std::vector<IPin*>{a_->AsPin(), b_->AsPin(), c_->AsPin()}));
}

TEST_F(PinEnumeratorTest, OutOfSyncSkipAndCloneRefuseAndResetRecovers) {
  IEnumPins* e = NewEnumerator();
  filter_->SetPinSetVersion(7);
  EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  IEnumPins* clone = reinterpret_cast<IEnumPins*>(1);
  EXPECT_EQ(e->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone, nullptr);
  // Reset also takes over the filter's current version, which is what lets Skip and Clone work
  // again.
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  ASSERT_EQ(e->Clone(&clone), S_OK);
  enumerators_.push_back(clone);
}

// When PinAt delivers none in the middle of Next, the pins that call already
// stored are taken back: slots cleared, references released, and they count
// as not yet handed out.
TEST_F(PinEnumeratorTest, MissingPinInTheMiddleOfNextTakesBackWhatItStored) {
  IEnumPins* e = NewEnumerator();
  const ULONG before = FilterReferences();
  // A is stored first, then the pin at index 1 is missing, so the call fails with one slot already
  // filled.
  filter_->SetMissingPin(1);
  IPin* pins[3] = {reinterpret_cast<IPin*>(1), reinterpret_cast<IPin*>(1), reinterpret_cast<IPin*>(1)};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(3, pins, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(pins[0], nullptr);
  EXPECT_EQ(FilterReferences(), before);

  // No pin has index -1, so all three are available again.
  filter_->SetMissingPin(-1);
  filter_->SetPinSetVersion(2);  // a later synchronisation hands A out again
  EXPECT_EQ(Take(e, 3, S_OK), (std::vector<IPin*>{a_->AsPin(), b_->AsPin(), c_->AsPin()}));
}

TEST_F(PinEnumeratorTest, MissingFirstPinStoresNothing) {
  IEnumPins* e = NewEnumerator();
  filter_->SetMissingPin(0);
  IPin* pin = nullptr;
  EXPECT_EQ(e->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(pin, nullptr);
}

TEST_F(PinEnumeratorTest, ForgottenPinsMayComeAgainAfterAResynchronisation) {
  IEnumPins* e = NewEnumerator();
  {
    ScopedNothrowNewFailure fail(1);  // the ReturnedPins node for A
    // Failing to record a pin does not fail Next: A is delivered, merely not remembered.
    EXPECT_EQ(Take(e, 1, S_OK), (std::vector<IPin*>{a_->AsPin()}));
  }
  filter_->SetPinSetVersion(2);
  EXPECT_EQ(Take(e, 3, S_OK), (std::vector<IPin*>{a_->AsPin(), b_->AsPin(), c_->AsPin()}));

  // A clone short of memory remembers only what it could copy.
  ASSERT_EQ(e->Reset(), S_OK);
  Take(e, 2, S_OK);  // A, B remembered
  IEnumPins* clone = nullptr;
  {
    ScopedNothrowNewFailure fail(3);  // enumerator, node A, then node B fails
    ASSERT_EQ(e->Clone(&clone), S_OK);
  }
  enumerators_.push_back(clone);
  filter_->SetPinSetVersion(3);
  // The clone knows A but not B. With both on record only C would come; here B comes a second
  // time, as two of three.
  EXPECT_EQ(Take(clone, 3, S_FALSE), (std::vector<IPin*>{b_->AsPin(), c_->AsPin()}));
}

}  // namespace
}  // namespace tacitune::testing
