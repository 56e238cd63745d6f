/*
 * Tests the silence filter in process, through its C++ class as well as its COM interfaces.
 * Lengths go in as seconds through SetLength, are rounded to milliseconds, and are read back from
 * the pin as a stop time in 100 ns units. Other tests cover the pin, interface identity,
 * aggregation, locking and failed allocations. A created filter starts without a reference, so the
 * tests take one before use and destroy the filter by giving it back. The fixture compares counts
 * of live objects, task memory blocks and handles around each test, so an unbalanced reference
 * fails even where no check names it.
 */
#include "silence/silence_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include "com/scoped_lock.h"
#include "platform/linux/public/test_hooks.h"
#include "server/class_object.h"
#include "silence/silence_pin.h"
#include "tests/support/fault_injection.h"
#include "tests/support/wide_text.h"

namespace tacitune {
namespace {

// 10 s in 100 ns units, the stop of a filter whose length was never set.
constexpr REFERENCE_TIME kDefaultStop = 100000000;
// Negative, so it cannot be mistaken for the stop of an accepted length, which is at least 0.
constexpr REFERENCE_TIME kUnchanged = -12345;  // marks "the stop stays"

class SilenceFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Baselines are taken because the counts belong to the whole process and need not start at
    // zero.
    live_before_ = LiveObjectCount();
    blocks_before_ = TacitunePlatformTaskBlocksOutstanding();
    handles_before_ = TacitunePlatformHandlesOutstanding();
  }
  void TearDown() override {
    // An ASSERT that leaves a test early also skips its InnerRelease, so leak failures here may
    // merely follow from an earlier one.
    EXPECT_EQ(LiveObjectCount(), live_before_);
    EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks_before_);
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles_before_);
  }

  // Reads the stop from the pin while holding the pin's state lock, so callers need not lock
  // anything themselves.
  static REFERENCE_TIME StopOf(SilenceFilter* filter) {
    SilencePin* pin = filter->Pin();
    ScopedLock hold(pin->StateLock());
    REFERENCE_TIME stop = 0;
    pin->StreamStop(&stop);
    return stop;
  }

  LONG live_before_ = 0;
  LONG blocks_before_ = 0;
  LONG handles_before_ = 0;
};

// The rule the rows pin down is seconds times 1000, plus 0.5, truncated toward zero, with the low
// 32 bits kept. For 2147483.648 that gives 2147483648.5, then 2^31, which reads as the lowest
// LONG. NaN, infinities and values beyond 64 bits give 0, so a result of 0 alone does not prove
// that the input was a valid length.
TEST(MillisecondsFromSeconds, RoundsHalfUpAndWrapsAtThirtyTwoBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    LONG expected;
  };
  const Case cases[] = {
      {2.5, 2500},
      {0.0004, 0},
      {0.0005, 1},
      {0.0, 0},
      {-0.0, 0},
      {12.345, 12345},
      {-1.0, -999},  // -999.5 truncates toward zero
      {-0.0006, 0},
      {2147483.647, 2147483647},
      {2147483.648, std::numeric_limits<LONG>::min()},
      {4294967.296, 0},  // 2^32 ms: the low 32 bits are 0
      {4294967.297, 1},
      {nan, 0},
      {-nan, 0},
      {inf, 0},
      {-inf, 0},
      {1e16, 0},   // 1e19 ms: beyond the signed 64-bit range
      {-1e16, 0},  // -1e19 ms
      {std::numeric_limits<double>::max(), 0},
      {std::numeric_limits<double>::lowest(), 0},
      // Just inside the 64-bit range: 2^62 ms keeps its low 32 bits (0).
      {4611686018427387.904, 0},
      // 9.2e18 ms, inside the range: the low 32 bits of 9,200,000,000,000,000,000.
      {9.2e15, -1650982912},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MillisecondsFromSeconds(c.seconds), c.expected) << c.seconds;
  }
}

// Every length either takes effect exactly as rounded, or is refused with
// E_INVALIDARG and leaves the stop alone: nothing wraps through 32 bits into
// another length, and no failure is reported as success.
TEST_F(SilenceFilterTest, SetLengthTakesRoundedMillisecondsAndRefusesTheRest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    HRESULT result;
    REFERENCE_TIME stop;  // kUnchanged: the stop stays
  };
  // An accepted stop is the rounded milliseconds times 10000: 2.5 s becomes 2500 ms and then
  // 25000000. The range test applies after rounding, so -0.0006 s passes (-0.6 + 0.5 truncates to
  // 0) while -0.0015 s is refused (-1.5 + 0.5 is -1).
  const Case cases[] = {
      {2.5, S_OK, 25000000},
      {0.0004, S_OK, 0},
      {0.0005, S_OK, 10000},
      {0.0, S_OK, 0},
      {-0.0, S_OK, 0},
      {-0.0006, S_OK, 0},  // -0.1 ms truncates to 0, not negative
      {12.345, S_OK, 123450000},
      {2147483.647, S_OK, 21474836470000},       // the largest
      {2147483.6474, S_OK, 21474836470000},      // 2,147,483,647.9 ms after the half: the last kept
      {2147483.6475, E_INVALIDARG, kUnchanged},  // 2^31 ms exactly after the half: the first that wraps
      {2147483.648, E_INVALIDARG, kUnchanged},
      {5e6, E_INVALIDARG, kUnchanged},          // wrapped in 32 bits: about 705,033 s
      {4294967.297, E_INVALIDARG, kUnchanged},  // wrapped in 32 bits: 1 ms
      {-0.0015, E_INVALIDARG, kUnchanged},      // -1 ms
      {-1.0, E_INVALIDARG, kUnchanged},
      {std::numeric_limits<double>::lowest(), E_INVALIDARG, kUnchanged},
      {std::numeric_limits<double>::max(), E_INVALIDARG, kUnchanged},
      {nan, E_INVALIDARG, kUnchanged},
      {-nan, E_INVALIDARG, kUnchanged},
      {inf, E_INVALIDARG, kUnchanged},
      {-inf, E_INVALIDARG, kUnchanged},
  };
  // A new filter for each row makes the default stop the known starting point, so a refused length
  // that changed anything would show.
  for (const Case& c : cases) {
    HRESULT status = S_OK;
    auto* filter = static_cast<SilenceFilter*>(CreateSilenceFilter(nullptr, &status));
    ASSERT_EQ(status, S_OK);
    filter->InnerAddRef();
    EXPECT_EQ(StopOf(filter), kDefaultStop);
    EXPECT_EQ(filter->SetLength(c.seconds), c.result) << c.seconds;
    EXPECT_EQ(StopOf(filter), c.stop == kUnchanged ? kDefaultStop : c.stop) << c.seconds;
    // LengthInRange must agree with SetLength on every row, or code that asks one and calls the
    // other would get two answers.
    EXPECT_EQ(LengthInRange(c.seconds), c.result == S_OK) << c.seconds;
    filter->InnerRelease();
  }
}

// Starts from a length already set, which tells keeping the previous stop apart from falling back
// to the 10 s default. The later calls show that a refusal does not block the next valid length,
// zero included.
TEST_F(SilenceFilterTest, ARefusedLengthKeepsThePreviousOne) {
  HRESULT status = S_OK;
  auto* filter = static_cast<SilenceFilter*>(CreateSilenceFilter(nullptr, &status));
  filter->InnerAddRef();
  ASSERT_EQ(filter->SetLength(3.0), S_OK);
  EXPECT_EQ(filter->SetLength(-5.0), E_INVALIDARG);
  EXPECT_EQ(StopOf(filter), 30000000);
  EXPECT_EQ(filter->SetLength(std::numeric_limits<double>::infinity()), E_INVALIDARG);
  EXPECT_EQ(StopOf(filter), 30000000);
  ASSERT_EQ(filter->SetLength(0.0), S_OK);
  EXPECT_EQ(StopOf(filter), 0);
  ASSERT_EQ(filter->SetLength(1.0), S_OK);
  EXPECT_EQ(StopOf(filter), 10000000);
  filter->InnerRelease();
}

TEST_F(SilenceFilterTest, HasOneOutputPinNamedAndNumbered) {
  HRESULT status = S_OK;
  auto* filter = static_cast<SilenceFilter*>(CreateSilenceFilter(nullptr, &status));
  ASSERT_EQ(status, S_OK);
  filter->InnerAddRef();
  EXPECT_EQ(filter->PinCount(), 1);
  SilencePin* pin = filter->Pin();
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(filter->PinAt(0), pin);
  EXPECT_EQ(pin->Direction(), PINDIR_OUTPUT);
  EXPECT_EQ(testing::Narrow(pin->PinName()), "A (very) Quiet Stream!");
  IPin* found = nullptr;
  ASSERT_EQ(filter->FindPin(u"1", &found), S_OK);
  EXPECT_EQ(found, pin->AsPin());
  // FindPin hands out a counted reference; it is given back so that the last InnerRelease can
  // reach 0.
  found->Release();
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Tacitune);
  EXPECT_EQ(filter->InnerRelease(), 0u);
}

TEST_F(SilenceFilterTest, LengthControlIsOneOfTheFiltersInterfaces) {
  HRESULT status = S_OK;
  auto* filter = static_cast<SilenceFilter*>(CreateSilenceFilter(nullptr, &status));
  filter->InnerAddRef();
  IBaseFilter* base = nullptr;
  ASSERT_EQ(filter->InnerQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  ISilenceLength* length = nullptr;
  ASSERT_EQ(base->QueryInterface(IID_ISilenceLength, reinterpret_cast<void**>(&length)), S_OK);
  EXPECT_EQ(length, static_cast<ISilenceLength*>(filter));
  IUnknown* identity = nullptr;
  // COM identity: asking any interface of an object for IUnknown must give the same pointer, here
  // the filter's inner unknown because nothing aggregates it.
  ASSERT_EQ(length->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, filter->InnerUnknown());
  EXPECT_EQ(length->QueryInterface(IID_ISilenceLength, nullptr), E_POINTER);
  identity->Release();
  EXPECT_EQ(length->SetLength(1.0), S_OK);
  EXPECT_EQ(StopOf(filter), 10000000);
  length->Release();
  base->Release();
  EXPECT_EQ(filter->InnerRelease(), 0u);
}

TEST_F(SilenceFilterTest, SetLengthDoesNotWaitForTheFilterLock) {
  // As when a Stop holds the filter lock while it waits for the streaming
  // thread, and that thread sets the length from inside a delivery.
  HRESULT status = S_OK;
  auto* filter = static_cast<SilenceFilter*>(CreateSilenceFilter(nullptr, &status));
  filter->InnerAddRef();
  filter->FilterLock()->Enter();
  // SetLength runs on a second thread because a lock that its owner may enter again would let this
  // thread through and prove nothing.
  auto setting = std::async(std::launch::async, [filter] { return filter->SetLength(4.0); });
  // The outcome is stored and asserted only after Leave. An ASSERT made with the lock held would
  // return early, and the future's destructor would then wait for a thread still blocked on that
  // lock.
  const bool finished = setting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  filter->FilterLock()->Leave();
  ASSERT_TRUE(finished);
  EXPECT_EQ(setting.get(), S_OK);
  EXPECT_EQ(StopOf(filter), 40000000);
  filter->InnerRelease();
}

TEST_F(SilenceFilterTest, AggregatedFilterLetsTheOuterObjectAnswer) {
  // An aggregating unknown that answers every query with itself and is
  // never destroyed: a deliberately loose IUnknown, written by hand.
  struct Outer final : IUnknown {
    HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
      last = riid;
      ++queries;
      *ppv = this;
      AddRef();
      return S_OK;
    }
    ULONG TT_STDCALL AddRef() override { return static_cast<ULONG>(++references); }
    ULONG TT_STDCALL Release() override { return static_cast<ULONG>(--references); }
    IID last = GUID_NULL;
    int queries = 0;
    int references = 0;
  } outer;
  HRESULT status = S_OK;
  auto* filter = static_cast<SilenceFilter*>(CreateSilenceFilter(&outer, &status));
  ASSERT_EQ(status, S_OK);
  // The inner unknown counts for the filter itself and answers queries with the filter's own
  // interfaces. The other interfaces pass their IUnknown calls to the outer object.
  IUnknown* inner = filter->InnerUnknown();
  inner->AddRef();
  ISilenceLength* length = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_ISilenceLength, reinterpret_cast<void**>(&length)), S_OK);
  // The reference on the length interface is counted by the outer object, not by the filter.
  EXPECT_EQ(outer.references, 1);
  void* answered = nullptr;
  ASSERT_EQ(length->QueryInterface(IID_ISilenceLength, &answered), S_OK);
  EXPECT_EQ(answered, &outer);
  EXPECT_EQ(outer.last, IID_ISilenceLength);
  // The query above raised the outer count from 1 to 2. This release returns it to 1 and the next
  // one, made through the length interface, to 0.
  outer.Release();
  length->Release();
  EXPECT_EQ(outer.references, 0);
  // The test's own reference on the inner unknown is the last one, so this destroys the filter.
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(SilenceFilterTest, EveryAllocationFailureDuringCreationIsReportedAndLeavesNothing) {
  // Count the allocations of one creation, then fail each in turn.
  const long calls_before = testing::NothrowNewCalls();
  {
    HRESULT status = S_OK;
    ComponentBase* filter = CreateSilenceFilter(nullptr, &status);
    ASSERT_EQ(status, S_OK);
    // Taking and dropping a reference is what destroys the trial filter; without the pair it would
    // stay alive and upset the live count.
    filter->InnerAddRef();
    filter->InnerRelease();
  }
  const long allocations = testing::NothrowNewCalls() - calls_before;
  ASSERT_GE(allocations, 2) << "the filter and its pin at least";

  static const ClassEntry row{u"Tacitune", &CLSID_Tacitune, CreateSilenceFilter, nullptr, nullptr};
  for (long nth = 1; nth <= allocations; ++nth) {
    IClassFactory* factory = nullptr;
    // The factory is created before the failure is armed, so the nth allocation is counted from
    // the start of CreateInstance.
    ASSERT_EQ(ClassObject::Create(row, &factory), S_OK);
    IBaseFilter* filter = nullptr;
    HRESULT result;
    {
      // The block disarms the failure as soon as CreateInstance returns, keeping it away from the
      // clean-up and checks below.
      testing::ScopedNothrowNewFailure fail(nth);
      result = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    }
    factory->Release();
    if (SUCCEEDED(result)) {
      // A failure that the framework absorbs (a pin name that could not be
      // copied) still gives a working filter.
      ASSERT_NE(filter, nullptr) << nth;
      EXPECT_EQ(filter->Release(), 0u) << nth;
    } else {
      EXPECT_EQ(result, E_OUTOFMEMORY) << nth;
      EXPECT_EQ(filter, nullptr) << nth;
    }
    // Checked inside the loop as well as in TearDown, so that a leak is tied to the allocation
    // whose failure caused it.
    EXPECT_EQ(LiveObjectCount(), live_before_) << "allocation " << nth;
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles_before_) << "allocation " << nth;
  }
}

TEST_F(SilenceFilterTest, FilterAllocationFailureGivesNullAndOutOfMemory) {
  HRESULT status = S_OK;
  // The first allocation is the filter itself, so there is no object to return and the status is
  // the sole report. It starts as S_OK, which means the creator has to write the error.
  testing::ScopedNothrowNewFailure fail_first(1);
  EXPECT_EQ(CreateSilenceFilter(nullptr, &status), nullptr);
  EXPECT_EQ(status, E_OUTOFMEMORY);
}

}  // namespace
}  // namespace tacitune
