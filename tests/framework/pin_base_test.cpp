// PinBase apart from negotiation: identity shared with the filter, the
// query methods, segment and quality notices.
#include <gtest/gtest.h>

#include <string>

#include "framework/media_type_enumerator.h"
#include "tests/support/counted_object.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_filter.h"
#include "tests/support/test_media_types.h"

namespace tacitune::testing {
namespace {

// Drives the pins of a TestFilter through their COM methods and checks result codes, returned
// values and reference counts. A pin's references are counted on its filter, so the tests compare
// the filter's count before and after a call to see what a pin or its enumerator took. Interfaces
// that a call hands out are counted as well and have to be released before the pointer is reused.
// Allocation failures are forced with ScopedNothrowNewFailure, which acts as long as its scope
// lasts.
class PinBaseTest : public ::testing::Test {
 protected:
  ComponentRef<TestFilter> filter_{new TestFilter};
  // Members are initialised in declaration order, so filter_ has to stay above the pins. The pins
  // are plain pointers because the filter owns them and destroys them with itself.
  TestPin* pin_ = filter_->AddPin(u"Pin One", PINDIR_OUTPUT);
  TestPin* input_ = filter_->AddPin(u"Pin Two", PINDIR_INPUT);
};

TEST_F(PinBaseTest, EveryReferenceOnAPinIsAReferenceOnTheFilter) {
  const ULONG before = ReferencesOf(filter_->AsBaseFilter());
  // The returned count is the filter's own, which is why three calls through three interfaces give
  // before + 1, + 2 and + 3.
  EXPECT_EQ(pin_->AsPin()->AddRef(), before + 1);
  EXPECT_EQ(pin_->AsQualityControl()->AddRef(), before + 2);
  EXPECT_EQ(pin_->InnerUnknown()->AddRef(), before + 3);
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), before + 3);
  pin_->InnerUnknown()->Release();
  pin_->AsQualityControl()->Release();
  EXPECT_EQ(pin_->AsPin()->Release(), before);
}

TEST_F(PinBaseTest, HoldingAPinKeepsTheFilterAlive) {
  // The baseline already contains the fixture's filter and its two pins, so only differences from
  // it are checked.
  const LONG live_before = LiveObjectCount();
  auto* filter = new TestFilter;
  ComponentRef<TestFilter> ref(filter);
  IPin* pin = filter->AddPin(u"p")->AsPin();
  EXPECT_EQ(LiveObjectCount(), live_before + 2);  // filter and pin
  // Has to precede Reset: without this reference, dropping ref would destroy the filter and leave
  // pin dangling.
  pin->AddRef();
  ref.Reset();
  EXPECT_EQ(LiveObjectCount(), live_before + 2);
  PIN_DIRECTION direction;
  EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
  pin->Release();  // the last reference destroys filter and pin
  EXPECT_EQ(LiveObjectCount(), live_before);
}

TEST_F(PinBaseTest, QueryInterfaceHandsOutThePinsInterfaces) {
  void* face = nullptr;
  ASSERT_EQ(pin_->AsPin()->QueryInterface(IID_IPin, &face), S_OK);
  EXPECT_EQ(face, pin_->AsPin());
  static_cast<IUnknown*>(face)->Release();
  ASSERT_EQ(pin_->AsPin()->QueryInterface(IID_IQualityControl, &face), S_OK);
  EXPECT_EQ(face, pin_->AsQualityControl());
  static_cast<IUnknown*>(face)->Release();
  // COM identity: IUnknown asked for through any of an object's interfaces has to be the same
  // pointer.
  ASSERT_EQ(pin_->AsQualityControl()->QueryInterface(IID_IUnknown, &face), S_OK);
  EXPECT_EQ(face, pin_->InnerUnknown());
  static_cast<IUnknown*>(face)->Release();
  face = reinterpret_cast<void*>(1);
  EXPECT_EQ(pin_->AsPin()->QueryInterface(IID_IBaseFilter, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(pin_->AsPin()->QueryInterface(IID_IPin, nullptr), E_POINTER);
}

TEST_F(PinBaseTest, QueryPinInfoReportsFilterNameAndDirection) {
  PIN_INFO info{};
  ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, filter_->AsBaseFilter());
  EXPECT_EQ(std::u16string(info.achName), u"Pin One");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  // pFilter carries a reference of its own; it is given back before info is filled again and the
  // pointer overwritten.
  info.pFilter->Release();
  ASSERT_EQ(input_->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  info.pFilter->Release();
  EXPECT_EQ(pin_->QueryPinInfo(nullptr), E_POINTER);
}

TEST_F(PinBaseTest, LongNameIsCutAt127UnitsAndMissingNameIsEmpty) {
  const std::u16string long_name(200, u'q');
  TestPin* long_pin = filter_->AddPin(long_name.c_str());
  PIN_INFO info{};
  ASSERT_EQ(long_pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), long_name.substr(0, 127));
  // 200 units do not fit: 127 are kept and the last slot, index 127, holds the terminator.
  EXPECT_EQ(info.achName[127], 0);
  info.pFilter->Release();

  TestPin* unnamed = filter_->AddPin(nullptr);
  ASSERT_EQ(unnamed->QueryPinInfo(&info), S_OK);
  // info still holds the long name at this point, so a zero proves that the call wrote an empty
  // name.
  EXPECT_EQ(info.achName[0], 0);
  info.pFilter->Release();

  TestPin* short_of_memory;
  {
    ScopedNothrowNewFailure fail(1);  // the name copy
    short_of_memory = filter_->AddPin(u"never");
  }
  EXPECT_EQ(short_of_memory->PinName(), nullptr);
  ASSERT_EQ(short_of_memory->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  info.pFilter->Release();
}

TEST_F(PinBaseTest, QueryDirectionAndInternalConnections) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  EXPECT_EQ(pin_->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_OUTPUT);
  EXPECT_EQ(pin_->QueryDirection(nullptr), E_POINTER);
  ULONG count = 0;
  EXPECT_EQ(pin_->QueryInternalConnections(nullptr, &count), E_NOTIMPL);
}

TEST_F(PinBaseTest, QueryAcceptTurnsFailuresIntoFalse) {
  struct Case {
    HRESULT accepts;
    HRESULT expected;
  };
  const OwnedMediaType type = MakePcmType(2, 22050);
  // Only S_OK counts as acceptance; both scripted failures reach the caller as S_FALSE.
  for (const Case& c :
       {Case{S_OK, S_OK}, Case{S_FALSE, S_FALSE}, Case{E_FAIL, S_FALSE}, Case{VFW_E_TYPE_NOT_ACCEPTED, S_FALSE}}) {
    pin_->script.accepts = [&](const AM_MEDIA_TYPE&) { return c.accepts; };
    EXPECT_EQ(pin_->QueryAccept(&type), c.expected);
  }
  EXPECT_EQ(pin_->QueryAccept(nullptr), E_POINTER);
}

TEST_F(PinBaseTest, NewSegmentStoresItsValues) {
  EXPECT_EQ(pin_->SegmentStart(), 0);
  EXPECT_EQ(pin_->SegmentStop(), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(pin_->SegmentRate(), 1.0);
  EXPECT_EQ(pin_->NewSegment(10, 20, 0.5), S_OK);
  EXPECT_EQ(pin_->SegmentStart(), 10);
  EXPECT_EQ(pin_->SegmentStop(), 20);
  EXPECT_EQ(pin_->SegmentRate(), 0.5);
}

TEST_F(PinBaseTest, QualityNoticesAreNotHandledAndTheSinkIsHeldWithoutReference) {
  Quality quality{Famine, 1000, 0, 0};
  EXPECT_EQ(pin_->Notify(filter_->AsBaseFilter(), quality), E_NOTIMPL);
  const ULONG before = ReferencesOf(filter_->AsBaseFilter());
  // The sink is a pin of the same filter, so a reference taken on it would show up in the filter's
  // count.
  EXPECT_EQ(pin_->SetSink(input_->AsQualityControl()), S_OK);
  EXPECT_EQ(pin_->QualitySink(), input_->AsQualityControl());
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), before);
  EXPECT_EQ(pin_->SetSink(nullptr), S_OK);
  EXPECT_EQ(pin_->QualitySink(), nullptr);
}

TEST_F(PinBaseTest, DefaultsOfTheOperationsItSupplies) {
  // Qualified calls run PinBase's own versions even where TestPin overrides them.
  EXPECT_EQ(pin_->PinBase::TypeListVersion(), 1);
  ScopedLock hold(pin_->PinLock());  // as the filter's state changes hold it
  EXPECT_EQ(pin_->PinBase::OnRunStart(5), S_OK);
  const OwnedMediaType type = MakePcmType(1, 8000);
  EXPECT_EQ(pin_->PinBase::ApplyType(type), S_OK);
  EXPECT_TRUE(SameType(pin_->ConnectionType(), type));
  // Equal content in separate blocks: the pin keeps a deep copy, so neither type depends on the
  // other's format block.
  EXPECT_NE(pin_->ConnectionType().pbFormat, type.pbFormat);
}

TEST_F(PinBaseTest, EnumMediaTypesHoldsThePinAndFailsCleanlyWithoutMemory) {
  EXPECT_EQ(pin_->EnumMediaTypes(nullptr), E_POINTER);
  const ULONG before = ReferencesOf(filter_->AsBaseFilter());
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin_->EnumMediaTypes(&types), S_OK);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), before + 1);
  types->Release();
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), before);

  // Stays in force to the end of the test; the failed call may leave neither a pointer nor a
  // reference behind.
  ScopedNothrowNewFailure fail(1);
  types = reinterpret_cast<IEnumMediaTypes*>(1);
  EXPECT_EQ(pin_->EnumMediaTypes(&types), E_OUTOFMEMORY);
  EXPECT_EQ(types, nullptr);
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), before);
}

}  // namespace
}  // namespace tacitune::testing
