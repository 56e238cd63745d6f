// Several client threads drive one connected silence filter through Pause,
// Run and Stop while others change its length, move it between graphs,
// enumerate its pins and read its connection type. Nothing may deadlock,
// fail, leak or leave the filter unable to stream afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/stress/stress_support.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {
namespace {

TEST(ConcurrentClientsStress, StateChangesRaceLengthGraphEnumerationAndTypeQueries) {
  // The client's thread, which makes and connects the filters, is in COM.
  const ComApartment com(COINIT_MULTITHREADED);
  const LeakCounters start = LeakCounters::Now();
  {
    ConnectedSilence silence(0.3);
    ASSERT_TRUE(silence.Ready());
    RefPtr<FakeGraph> other_graph = MakeDouble<FakeGraph>();
    IBaseFilter* filter = silence.filter.Get();
    IPin* pin = silence.pin.Get();

    const auto end = StressClock::now() + StressDuration();
    std::atomic<long> state_changes{0}, lengths{0}, joins{0}, enumerations{0}, type_queries{0};
    std::vector<std::function<void()>> bodies;
    for (int t = 0; t < 3; ++t) {
      bodies.push_back([&, t] {
        for (long i = t; StressClock::now() < end; ++i) {
          HRESULT hr = S_OK;
          switch (i % 3) {
            case 0:
              hr = filter->Pause();
              break;
            case 1:
              hr = filter->Run(0);
              break;
            default:
              hr = filter->Stop();
              break;
          }
          EXPECT_EQ(hr, S_OK) << i % 3;
          ++state_changes;
        }
      });
    }
    bodies.push_back([&] {
      for (long i = 0; StressClock::now() < end; ++i) {
        EXPECT_EQ(silence.length->SetLength(i % 2 ? 0.05 : 0.3), S_OK);
        ++lengths;
      }
    });
    bodies.push_back([&] {
      for (long i = 0; StressClock::now() < end; ++i) {
        FakeGraph* graph = i % 2 ? other_graph.Get() : silence.graph.Get();
        const char16_t* name = i % 2 ? u"Other" : u"Stress";
        EXPECT_EQ(filter->JoinFilterGraph(graph, name), S_OK);
        FILTER_INFO info{};
        ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
        // Only this thread joins, so the answer is the graph just joined.
        EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph));
        EXPECT_EQ(Narrow(info.achName), i % 2 ? "Other" : "Stress");
        if (info.pGraph) info.pGraph->Release();
        ++joins;
      }
      EXPECT_EQ(filter->JoinFilterGraph(silence.graph.Get(), u"Stress"), S_OK);
    });
    bodies.push_back([&] {
      while (StressClock::now() < end) {
        RefPtr<IEnumPins> pins;
        ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
        IPin* got = nullptr;
        ULONG fetched = 0;
        ASSERT_EQ(pins->Next(1, &got, &fetched), S_OK);
        EXPECT_EQ(got, pin);
        if (got) got->Release();
        EXPECT_EQ(pins->Next(1, &got, &fetched), S_FALSE);
        ++enumerations;
      }
    });
    bodies.push_back([&] {
      while (StressClock::now() < end) {
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(pin->ConnectionMediaType(&type), S_OK);
        ExpectSilenceFormat(type);
        ReleaseTypeContents(type);
        ++type_queries;
      }
    });
    RunWithWatchdog("concurrent clients", std::move(bodies));

    EXPECT_EQ(filter->Stop(), S_OK);
    // Whatever the streams were cut to, each delivered sample was silence
    // of at most one buffer, timed forwards.
    for (const ReceivedSample& s : silence.downstream->Samples()) {
      EXPECT_TRUE(s.all_zero);
      EXPECT_TRUE(s.sync_point);
      EXPECT_LE(s.actual_length, kFullBuffer);
      EXPECT_LE(s.start, s.end);
    }
    // The filter still streams a whole second afterwards.
    ASSERT_EQ(silence.length->SetLength(1.0), S_OK);
    silence.StreamOnce(10);

    PrintCounts(std::to_string(state_changes.load()) + " state changes, " + std::to_string(lengths.load()) +
                " length changes, " + std::to_string(joins.load()) + " graph joins, " +
                std::to_string(enumerations.load()) + " pin enumerations, " + std::to_string(type_queries.load()) +
                " type queries, " + std::to_string(silence.downstream->Samples().size()) + " samples, " +
                std::to_string(silence.downstream->EndOfStreamCount()) + " ends of stream");
    EXPECT_GT(state_changes.load(), 0);
  }
  ExpectNothingLeft(start);
}

}  // namespace
}  // namespace tacitune::testing
