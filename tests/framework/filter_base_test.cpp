// FilterBase apart from its state machine: identity, clock and stream time,
// graph membership and name, graph events, setup.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "com/component.h"
#include "com/wide_string.h"
#include "tests/support/counted_object.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_filter.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {
namespace {

// Each test gets a fresh filter. Calls that a graph would make go through `base()`, while
// `filter_` reaches the methods that are not part of that interface.
class FilterBaseTest : public ::testing::Test {
 protected:
  ComponentRef<TestFilter> filter_{new TestFilter};
  IBaseFilter* base() { return filter_->AsBaseFilter(); }
};

TEST_F(FilterBaseTest, AnswersItsInterfacesThroughOneFilterInterfaceAndSetup) {
  struct Case {
    const IID* iid;
    bool setup;
  };
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves all
  // three. IAMovieSetup is a separate base with a pointer of its own.
  for (const Case& c : {Case{&IID_IBaseFilter, false}, Case{&IID_IMediaFilter, false}, Case{&IID_IPersist, false},
                        Case{&IID_IAMovieSetup, true}}) {
    void* face = nullptr;
    ASSERT_EQ(base()->QueryInterface(*c.iid, &face), S_OK);
    if (c.setup) {
      EXPECT_EQ(face, static_cast<IAMovieSetup*>(filter_.Get()));
    } else {
      EXPECT_EQ(face, static_cast<IBaseFilter*>(filter_.Get()));
    }
    // The cast from void* holds for whichever interface was asked for, since every COM interface
    // begins with the IUnknown methods. It gives back the reference that QueryInterface added.
    static_cast<IUnknown*>(face)->Release();
  }
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(base()->QueryInterface(IID_IPin, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(base()->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
  void* unknown = nullptr;
  ASSERT_EQ(base()->QueryInterface(IID_IUnknown, &unknown), S_OK);
  // The identity pointer is the inner unknown and not one of the filter's interfaces, which is
  // what lets those interfaces forward to an outer object when there is one.
  EXPECT_EQ(unknown, filter_->InnerUnknown());
  static_cast<IUnknown*>(unknown)->Release();
}

TEST_F(FilterBaseTest, EveryInterfaceCountsOnTheFilter) {
  const ULONG before = ReferencesOf(base());
  IAMovieSetup* setup = filter_.Get();
  // AddRef returns the new count, so consecutive values through two different interfaces prove
  // that both share one counter.
  EXPECT_EQ(setup->AddRef(), before + 1);
  EXPECT_EQ(base()->AddRef(), before + 2);
  base()->Release();
  setup->Release();
  EXPECT_EQ(ReferencesOf(base()), before);
}

TEST_F(FilterBaseTest, AggregatedFilterForwardsToTheOuterUnknown) {
  RefPtr<FakeGraph> outer = MakeDouble<FakeGraph>();  // any counted object
  const LONG outer_before = outer->References();
  {
    // Creating the inner filter must leave the outer count alone: after the one AddRef below, the
    // outer stands at exactly one more than before.
    ComponentRef<TestFilter> inner(new TestFilter(static_cast<IFilterGraph*>(outer.Get())));
    inner->AsBaseFilter()->AddRef();
    EXPECT_EQ(outer->References(), outer_before + 1);
    inner->AsBaseFilter()->Release();
    void* graph = nullptr;
    // The filter has no IFilterGraph of its own, so only the outer object can have answered this
    // query.
    ASSERT_EQ(inner->AsBaseFilter()->QueryInterface(IID_IFilterGraph, &graph), S_OK);
    EXPECT_EQ(graph, static_cast<IFilterGraph*>(outer.Get()));
    static_cast<IUnknown*>(graph)->Release();
  }
  EXPECT_EQ(outer->References(), outer_before);
}

TEST_F(FilterBaseTest, GetClassIdAndVendorInfo) {
  CLSID clsid{};
  EXPECT_EQ(base()->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kTestFilterClsid);
  EXPECT_EQ(base()->GetClassID(nullptr), E_POINTER);
  LPWSTR vendor = nullptr;
  EXPECT_EQ(base()->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(vendor, nullptr);
  // The method is unimplemented whatever it is given, so a null pointer gets E_NOTIMPL here and
  // not E_POINTER.
  EXPECT_EQ(base()->QueryVendorInfo(nullptr), E_NOTIMPL);
}

TEST_F(FilterBaseTest, SyncSourceHoldsOneReferenceOnTheClock) {
  RefPtr<FakeClock> clock = MakeDouble<FakeClock>();
  RefPtr<FakeClock> other = MakeDouble<FakeClock>();
  const LONG before = clock->CurrentCount();

  ASSERT_EQ(base()->SetSyncSource(clock.Get()), S_OK);
  EXPECT_EQ(clock->CurrentCount(), before + 1);
  // Setting the clock it already holds must neither add a second reference nor drop the first.
  // Code that swaps clocks has to take the new reference before releasing the old one, or it could
  // destroy a clock that only the filter still held.
  ASSERT_EQ(base()->SetSyncSource(clock.Get()), S_OK);  // same clock again
  EXPECT_EQ(clock->CurrentCount(), before + 1);

  IReferenceClock* got = nullptr;
  ASSERT_EQ(base()->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, clock.Get());
  // One reference is the filter's and one is the caller's, who must release it.
  EXPECT_EQ(clock->CurrentCount(), before + 2);
  got->Release();

  ASSERT_EQ(base()->SetSyncSource(other.Get()), S_OK);
  EXPECT_EQ(clock->CurrentCount(), before);
  EXPECT_EQ(other->CurrentCount(), before + 1);
  ASSERT_EQ(base()->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(other->CurrentCount(), before);

  got = reinterpret_cast<IReferenceClock*>(1);
  // Having no clock is not an error: the call succeeds and overwrites the junk pointer with null.
  ASSERT_EQ(base()->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(base()->GetSyncSource(nullptr), E_POINTER);
}

// Uses no fixture, because the filter has to be destroyed inside the test while the clock is still
// there to be counted.
TEST(FilterClockLifetimeTest, DestroyingTheFilterReleasesItsClock) {
  RefPtr<FakeClock> clock = MakeDouble<FakeClock>();
  {
    ComponentRef<TestFilter> filter(new TestFilter);
    filter->SetSyncSource(clock.Get());
    EXPECT_EQ(clock->CurrentCount(), 2);
  }
  EXPECT_EQ(clock->CurrentCount(), 1);
}

TEST_F(FilterBaseTest, CurrentStreamTimeIsClockTimeLessRunStart) {
  REFERENCE_TIME time = 42;
  // Without a clock the output is not written, so the 42 stays.
  EXPECT_EQ(filter_->CurrentStreamTime(&time), VFW_E_NO_CLOCK);
  EXPECT_EQ(time, 42);

  RefPtr<FakeClock> clock = MakeDouble<FakeClock>();
  base()->SetSyncSource(clock.Get());
  ASSERT_EQ(base()->Run(200), S_OK);
  clock->SetTime(500);
  EXPECT_EQ(filter_->CurrentStreamTime(&time), S_OK);
  // The clock says 500 and the run began at 200, so 300 has passed.
  EXPECT_EQ(time, 300);

  // Another success code of the clock still gives S_OK.
  clock->SetResult(S_FALSE);
  clock->SetTime(250);
  EXPECT_EQ(filter_->CurrentStreamTime(&time), S_OK);
  EXPECT_EQ(time, 50);

  // A failure passes unchanged and leaves the time as the clock left it.
  constexpr HRESULT kClockFailure = static_cast<HRESULT>(0x80041234u);
  clock->SetResult(kClockFailure);
  time = 7;
  EXPECT_EQ(filter_->CurrentStreamTime(&time), kClockFailure);
  // The run start must not be subtracted after a failure, which would turn the 7 into -193.
  EXPECT_EQ(time, 7);
  base()->Stop();
}

TEST_F(FilterBaseTest, GraphEventsGoToTheSinkOnlyWhileThereIsOne) {
  EXPECT_EQ(filter_->RaiseGraphEvent(EC_ERRORABORT, 1, 0), E_NOTIMPL);

  RefPtr<FakeGraph> graph = MakeDouble<FakeGraph>();
  const LONG before = graph->References();
  ASSERT_EQ(base()->JoinFilterGraph(graph.Get(), u"f"), S_OK);
  // With no reference held, the graph must make the filter leave before it goes away itself, or
  // the filter would keep dangling pointers.
  EXPECT_EQ(graph->References(), before);  // neither graph nor sink is held
  EXPECT_EQ(graph->EventSinkQueries(), 1);

  constexpr HRESULT kRefused = static_cast<HRESULT>(0x80045555u);
  graph->SetNotifyResult(kRefused);
  // The sink's own answer comes back to the caller, even a failure, and the event has still been
  // delivered with its parameters unchanged.
  EXPECT_EQ(filter_->RaiseGraphEvent(EC_ERRORABORT, E_FAIL, 0), kRefused);
  ASSERT_EQ(graph->Events().size(), 1u);
  EXPECT_EQ(graph->Events()[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph->Events()[0].param1, E_FAIL);
  EXPECT_EQ(graph->Events()[0].param2, 0);

  ASSERT_EQ(base()->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(filter_->RaiseGraphEvent(EC_ERRORABORT, 1, 0), E_NOTIMPL);
  EXPECT_EQ(graph->Events().size(), 1u);
}

TEST_F(FilterBaseTest, GraphWithoutEventSinkLeavesNoSink) {
  RefPtr<FakeGraph> graph = MakeDouble<FakeGraph>();
  graph->SetHasEventSink(false);
  ASSERT_EQ(base()->JoinFilterGraph(graph.Get(), u"f"), S_OK);
  EXPECT_EQ(filter_->RaiseGraphEvent(EC_ERRORABORT, 1, 0), E_NOTIMPL);
  // Membership does not depend on the sink: the filter still reports the graph it joined.
  FILTER_INFO info{};
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, graph.Get());
  info.pGraph->Release();
  base()->JoinFilterGraph(nullptr, nullptr);
}

// Reads up to the first zero, so the name in `info` must be terminated.
std::u16string NameOf(const FILTER_INFO& info) { return std::u16string(info.achName); }

TEST_F(FilterBaseTest, QueryFilterInfoReportsNameAndGraph) {
  FILTER_INFO info;
  // Filling the whole field first means that a missing terminator would show as a run of x instead
  // of passing by luck on zeroed memory.
  std::fill(std::begin(info.achName), std::end(info.achName), u'x');
  info.pGraph = reinterpret_cast<IFilterGraph*>(1);
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);  // before any join
  EXPECT_EQ(NameOf(info), u"");
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(base()->QueryFilterInfo(nullptr), E_POINTER);

  RefPtr<FakeGraph> graph = MakeDouble<FakeGraph>();
  ASSERT_EQ(base()->JoinFilterGraph(graph.Get(), u"Silence"), S_OK);
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(NameOf(info), u"Silence");
  EXPECT_EQ(info.pGraph, graph.Get());
  // One reference is the test's and one came with `info`; the filter itself adds none, so each
  // successful query with a graph needs its release.
  EXPECT_EQ(graph->References(), 2);  // the caller's reference
  info.pGraph->Release();

  // Joining again without leaving first is allowed, and an empty name replaces the old one instead
  // of keeping it.
  ASSERT_EQ(base()->JoinFilterGraph(graph.Get(), u""), S_OK);
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(NameOf(info), u"");
  info.pGraph->Release();

  const std::u16string long_name(200, u'n');
  ASSERT_EQ(base()->JoinFilterGraph(graph.Get(), long_name.c_str()), S_OK);
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);
  // The field has 128 places, so of the 200 characters 127 are kept and index 127 holds the
  // terminator.
  EXPECT_EQ(NameOf(info), long_name.substr(0, 127));
  EXPECT_EQ(info.achName[127], 0);
  info.pGraph->Release();

  ASSERT_EQ(base()->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(NameOf(info), u"");
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(FilterBaseTest, NameThatCannotBeCopiedLeavesTheFilterNameless) {
  // The copy of the name is the allocation made to fail here. The join still succeeds, so running
  // out of memory costs the filter its name and not its membership.
  ScopedNothrowNewFailure fail(1);
  ASSERT_EQ(base()->JoinFilterGraph(nullptr, u"no room"), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(NameOf(info), u"");
}

TEST_F(FilterBaseTest, JoinFilterGraphKeepsItsOwnCopyOfTheName) {
  std::u16string name = u"first";
  ASSERT_EQ(base()->JoinFilterGraph(nullptr, name.c_str()), S_OK);
  // Overwrites the caller's text after the join; a filter that had kept only the pointer would now
  // report these letters.
  name = u"XXXXX";
  FILTER_INFO info{};
  ASSERT_EQ(base()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(NameOf(info), u"first");
}

// QueryFilterInfo must never copy a name that a concurrent JoinFilterGraph
// is freeing: under the sanitizers a use after free fails this test, and
// every name read must be one of the names set, whole.
TEST_F(FilterBaseTest, QueryFilterInfoRacingJoinFilterGraphReadsWholeNames) {
  // Each name repeats a letter of its own, so a mixture of two names matches none of them. The
  // longest has 127 characters, the most the field holds, so no name is cut and mistaken for a
  // torn one.
  const std::u16string names[] = {std::u16string(100, u'a'), std::u16string(3, u'b'), std::u16string(127, u'c')};
  // Sets a name before the race starts, since a read that found the filter still nameless would
  // count as torn.
  base()->JoinFilterGraph(nullptr, names[0].c_str());
  std::atomic<bool> reading{false};
  std::atomic<bool> done{false};
  std::atomic<int> joins{0};
  // The joiner replaces the name for as long as the reader reads.
  auto joiner = std::async(std::launch::async, [&] {
    while (!reading) std::this_thread::yield();
    // `joins` is stored only after a join has returned, so the reader's loop condition counts
    // finished joins.
    for (int n = 0; !done; joins = ++n) base()->JoinFilterGraph(nullptr, names[n % 3].c_str());
  });
  int torn = 0;
  int failed = 0;
  int reads = 0;
  reading = true;
  // On a loaded machine the joiner may start late: read until both sides
  // have done enough to overlap, within a bound of our own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Goes on until there are both 20000 reads and 2000 joins. If the deadline comes first the loop
  // ends anyway, and the check on `joins` reports the missing overlap.
  while ((reads < 20000 || joins < 2000) && std::chrono::steady_clock::now() < deadline) {
    FILTER_INFO info{};
    if (base()->QueryFilterInfo(&info) != S_OK) ++failed;
    const std::u16string read = NameOf(info);
    if (read != names[0] && read != names[1] && read != names[2]) ++torn;
    ++reads;
  }
  // Must be set before the wait, because the joiner loops until it sees this. The future from
  // std::async also waits for its thread when destroyed, so the locals captured by reference
  // outlive the joiner.
  done = true;
  ASSERT_EQ(joiner.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GE(joins, 2000) << "the joiner never overlapped the reads";
}

TEST_F(FilterBaseTest, SetupWithoutRecordDoesNothing) {
  IAMovieSetup* setup = filter_.Get();
  // S_FALSE is still a success code: it says that nothing was done, not that setup failed.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  // The qualified name calls the base class's own version, so an override in TestFilter cannot
  // answer in its place.
  EXPECT_EQ(filter_->FilterBase::SetupRecord(), nullptr);
}

TEST_F(FilterBaseTest, PinSetVersionStartsAtOne) { EXPECT_EQ(filter_->FilterBase::PinSetVersion(), 1); }

TEST(WideStringTest, BoundedCopyCutsAndAlwaysTerminates) {
  WCHAR field[4];
  // The capacity includes the terminator, so 4 places hold three characters and a zero.
  CopyWideBounded(field, 4, u"abcdef");
  EXPECT_EQ(std::u16string(field), u"abc");
  CopyWideBounded(field, 4, u"ab");
  EXPECT_EQ(std::u16string(field), u"ab");
  CopyWideBounded(field, 4, nullptr);
  EXPECT_EQ(std::u16string(field), u"");
  field[0] = u'z';
  CopyWideBounded(field, 0, u"abc");  // capacity 0 writes nothing
  EXPECT_EQ(field[0], u'z');
  // With one place there is room for the terminator alone.
  CopyWideBounded(field, 1, u"abc");
  EXPECT_EQ(field[0], 0);
  EXPECT_EQ(WideLength(u"hello"), 5u);
  EXPECT_EQ(WideLength(nullptr), 0u);
  // The copy belongs to the caller, who must give it back with `FreeWide`.
  WCHAR* copy = DuplicateWide(u"dup");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"dup");
  FreeWide(copy);
  EXPECT_EQ(DuplicateWide(nullptr), nullptr);
}

}  // namespace
}  // namespace tacitune::testing
