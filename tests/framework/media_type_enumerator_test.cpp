// IEnumMediaTypes over a pin's offered types: records in task memory that
// the caller owns, position rules and the out-of-sync behaviour.
#include "framework/media_type_enumerator.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/public/test_hooks.h"
#include "tests/support/counted_object.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_filter.h"
#include "tests/support/test_media_types.h"

namespace tacitune::testing {
namespace {

// The pin offers two types, a stereo PCM one and one with a three-byte format block, so tests can
// tell by content which position was read. Tests that need a list with an end after one item
// shrink it before they create the enumerator.
class MediaTypeEnumeratorTest : public ::testing::Test {
 protected:
  MediaTypeEnumeratorTest() {
    pin_->script.offered = {MakePcmType(2, 22050), MakeType(kTestMajorType, kTestSubtypeA, kTestFormatType, {1, 2, 3})};
    // Taken after the offered list is built, so the format blocks of the offered types belong to
    // the baseline and a difference comes from the enumerator's work.
    blocks_before_ = TacitunePlatformTaskBlocksOutstanding();
  }
  ~MediaTypeEnumeratorTest() override {
    // Each enumerator holds a reference on the filter, so they go here, before the members and
    // with them filter_ are destroyed. Turning the injection off covers a test that left early
    // through a failed assertion.
    for (IEnumMediaTypes* e : enumerators_) e->Release();
    TacitunePlatformFailTaskAllocation(0);
  }

  IEnumMediaTypes* NewEnumerator() {
    IEnumMediaTypes* e = nullptr;
    EXPECT_EQ(pin_->EnumMediaTypes(&e), S_OK);
    // The fixture takes over this reference and releases it at the end; a test must not release
    // the returned pointer itself.
    enumerators_.push_back(e);
    return e;
  }

  // Fetches up to `count` types, checks each against the offered list from
  // `first`, and frees them.
  ULONG TakeAndCheck(IEnumMediaTypes* e, ULONG count, HRESULT expected, size_t first) {
    // The spare slot gives data() a real element to point at even for a count of zero. The 99
    // below is a marker that shows whether Next wrote the count.
    std::vector<AM_MEDIA_TYPE*> types(count + 1, nullptr);
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(count, types.data(), &fetched), expected);
    // Bounded by count as well as fetched, so a wrong count shows as a failed expectation in the
    // caller and not as a read past the vector.
    for (ULONG i = 0; i < fetched && i < count; ++i) {
      EXPECT_TRUE(SameType(*types[i], pin_->script.offered.at(first + i)));
      DeleteTaskType(types[i]);
    }
    return fetched;
  }

  ComponentRef<TestFilter> filter_{new TestFilter};
  TestPin* pin_ = filter_->AddPin(u"P");
  std::vector<IEnumMediaTypes*> enumerators_;
  LONG blocks_before_ = 0;
};

TEST_F(MediaTypeEnumeratorTest, NextHandsOutDeepRecordsTheCallerFrees) {
  IEnumMediaTypes* e = NewEnumerator();
  AM_MEDIA_TYPE* types[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, types, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_TRUE(SameType(*types[0], pin_->script.offered[0]));
  EXPECT_EQ(types[0]->cbFormat, 18u);
  // Equal content at another address: the record has its own format block, which lets the caller
  // free it without touching the pin's list.
  EXPECT_NE(types[0]->pbFormat, pin_->script.offered[0].pbFormat);
  EXPECT_TRUE(SameType(*types[1], pin_->script.offered[1]));
  // Two records and two blocks, and nothing else left behind.
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks_before_ + 4);
  DeleteTaskType(types[0]);
  DeleteTaskType(types[1]);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks_before_);
}

TEST_F(MediaTypeEnumeratorTest, ArgumentChecksAndZeroCount) {
  IEnumMediaTypes* e = NewEnumerator();
  AM_MEDIA_TYPE* types[2] = {};
  EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
  // More than one type may be asked for only with a place to store the count, since the caller
  // could not tell how many slots were filled. With a count of one the result code says it, so the
  // null pointer passes further down.
  EXPECT_EQ(e->Next(2, types, nullptr), E_INVALIDARG);
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(0, types, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(e->Next(1, types, nullptr), S_OK);
  DeleteTaskType(types[0]);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST_F(MediaTypeEnumeratorTest, ShortListGivesWhatThereIsAndFalse) {
  pin_->script.offered.resize(1);
  IEnumMediaTypes* e = NewEnumerator();
  // Index 0 is delivered and index 1 ends the call. The next call starts at 2 and not again at 1,
  // which gives the list 0, 1, 2 checked below.
  EXPECT_EQ(TakeAndCheck(e, 5, S_FALSE, 0), 1u);
  EXPECT_EQ(TakeAndCheck(e, 1, S_FALSE, 0), 0u);
  // The position moved before every question, also past the end.
  EXPECT_EQ(pin_->record.offered_asked, (std::vector<LONG>{0, 1, 2}));
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(TakeAndCheck(e, 1, S_OK, 0), 1u);
}

TEST_F(MediaTypeEnumeratorTest, OfferedTypeFailureEndsTheCall) {
  pin_->script.offered_failure = E_UNEXPECTED;
  IEnumMediaTypes* e = NewEnumerator();
  // The pin's own failure code is not passed on: the caller sees the same S_FALSE and zero count
  // as at the end of the list.
  EXPECT_EQ(TakeAndCheck(e, 1, S_FALSE, 0), 0u);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks_before_);
}

TEST_F(MediaTypeEnumeratorTest, SkipReportsWhetherTheLastSkippedTypeExists) {
  pin_->script.offered.resize(1);
  IEnumMediaTypes* e = NewEnumerator();
  // Skip adds its count to the position and then asks for the type just before it. From 0, Skip(0)
  // asks for -1, the first Skip(1) moves to 1 and asks for 0, the second moves to 2 and asks for
  // 1, which is missing. Next then asks for 2.
  EXPECT_EQ(e->Skip(0), S_FALSE);  // asks for index -1
  EXPECT_EQ(pin_->record.offered_asked.back(), -1);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Skip(1), S_FALSE);  // the position is not moved back
  EXPECT_EQ(TakeAndCheck(e, 1, S_FALSE, 0), 0u);
  EXPECT_EQ(pin_->record.offered_asked.back(), 2);
}

TEST_F(MediaTypeEnumeratorTest, CloneContinuesFromTheSamePlaceIndependently) {
  IEnumMediaTypes* e = NewEnumerator();
  TakeAndCheck(e, 1, S_OK, 0);
  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  enumerators_.push_back(clone);
  // The clone starts at position 1 and runs to the end of the list, yet the original still
  // delivers index 1 afterwards, so the two share no position.
  EXPECT_EQ(TakeAndCheck(clone, 1, S_OK, 1), 1u);
  EXPECT_EQ(TakeAndCheck(clone, 1, S_FALSE, 2), 0u);
  EXPECT_EQ(TakeAndCheck(e, 1, S_OK, 1), 1u);
}

TEST_F(MediaTypeEnumeratorTest, OutOfSyncRefusesEverythingButReset) {
  IEnumMediaTypes* e = NewEnumerator();
  // Changed after the enumerator was created, so the version it remembers no longer agrees with
  // the pin's. Reset further down takes up the new one.
  pin_->script.type_list_version = 2;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(1, &type, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 99u);  // nothing stored, not even the count
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  // A non-null marker shows that a refused Clone clears its output, unlike Next, which leaves its
  // outputs alone.
  IEnumMediaTypes* clone = reinterpret_cast<IEnumMediaTypes*>(1);
  EXPECT_EQ(e->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone, nullptr);
  // The version is compared before the pin is asked for a type.
  EXPECT_TRUE(pin_->record.offered_asked.empty());
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(TakeAndCheck(e, 1, S_OK, 0), 1u);
}

TEST_F(MediaTypeEnumeratorTest, QueryInterfaceAndLifetime) {
  const ULONG before = ReferencesOf(filter_->AsBaseFilter());
  IEnumMediaTypes* e = nullptr;
  // Not made through NewEnumerator, because this test releases the last reference itself and the
  // fixture would release it again.
  ASSERT_EQ(pin_->EnumMediaTypes(&e), S_OK);
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), before + 1);
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(e->QueryInterface(IID_IEnumPins, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(e->QueryInterface(IID_IEnumMediaTypes, nullptr), E_POINTER);
  for (const IID* iid : {&IID_IEnumMediaTypes, &IID_IUnknown}) {
    ASSERT_EQ(e->QueryInterface(*iid, &face), S_OK);
    EXPECT_EQ(face, static_cast<IEnumMediaTypes*>(e));
    // A count of one after the release shows that each successful query added exactly one
    // reference.
    EXPECT_EQ(e->Release(), 1u);
  }
  EXPECT_EQ(e->Release(), 0u);
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), before);
}

TEST_F(MediaTypeEnumeratorTest, RecordTakesOverTheAttachedObject) {
  RefPtr<FakeClock> object = MakeDouble<FakeClock>();
  pin_->script.offered.resize(1);
  pin_->script.offered[0].pUnk = object.Get();
  // Without it the offered list would give up a reference it never took when it is destroyed.
  object->AddRef();  // the offered type's own reference
  const LONG before = object->CurrentCount();
  IEnumMediaTypes* e = NewEnumerator();
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(e->Next(1, &type, nullptr), S_OK);
  EXPECT_EQ(type->pUnk, object.Get());
  EXPECT_EQ(object->CurrentCount(), before + 1);  // the record's, moved out of the temporary
  DeleteTaskType(type);
  EXPECT_EQ(object->CurrentCount(), before);
}

TEST_F(MediaTypeEnumeratorTest, RecordAllocationFailureEndsTheCallWithoutLeaks) {
  IEnumMediaTypes* e = NewEnumerator();
  AM_MEDIA_TYPE* types[2] = {reinterpret_cast<AM_MEDIA_TYPE*>(1), reinterpret_cast<AM_MEDIA_TYPE*>(1)};
  ULONG fetched = 99;
  // The temporary's format block is the first task allocation, the record
  // the second.
  TacitunePlatformFailTaskAllocation(2);
  EXPECT_EQ(e->Next(2, types, &fetched), E_OUTOFMEMORY);
  TacitunePlatformFailTaskAllocation(0);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types[0], nullptr);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks_before_);
  // The type whose record failed is not skipped: it comes next.
  EXPECT_EQ(TakeAndCheck(e, 2, S_OK, 0), 2u);
  // A shortage after the first record ends the call early with that one.
  TacitunePlatformFailTaskAllocation(4);
  EXPECT_EQ(e->Reset(), S_OK);
  // Each type costs two task allocations, the temporary's format block and the record. The first
  // type uses numbers 1 and 2, the second gets its block as 3 and fails on its record as 4. One
  // record is already stored, so the result is S_FALSE with a count of one and not E_OUTOFMEMORY.
  EXPECT_EQ(TakeAndCheck(e, 2, S_FALSE, 0), 1u);
  TacitunePlatformFailTaskAllocation(0);
  EXPECT_EQ(TakeAndCheck(e, 1, S_OK, 1), 1u);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks_before_);
}

TEST_F(MediaTypeEnumeratorTest, CloneWithoutMemoryStoresNothing) {
  IEnumMediaTypes* e = NewEnumerator();
  IEnumMediaTypes* clone = reinterpret_cast<IEnumMediaTypes*>(1);
  // The enumerator object comes from nothrow new and not from task memory, so it needs this other
  // injection. The guard ends with the test body, before the fixture cleans up.
  ScopedNothrowNewFailure fail(1);
  EXPECT_EQ(e->Clone(&clone), E_OUTOFMEMORY);
  EXPECT_EQ(clone, nullptr);
}

}  // namespace
}  // namespace tacitune::testing
