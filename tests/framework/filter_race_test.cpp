// Shared state of a filter and its pins, raced pair by pair: events against
// a graph that leaves, ConnectedTo against Connect and Disconnect, the stream
// time against a clock that changes and a run start that is rewritten, and
// the segment against its readers. Run under ThreadSanitizer these show any
// unguarded access; under AddressSanitizer, any use of a graph, peer or clock
// after it is gone. Every thread runs a bounded loop and is joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/counted_object.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/test_filter.h"
#include "tests/support/test_media_types.h"

namespace tacitune::testing {
namespace {

constexpr int kRounds = 2000;
constexpr int kOverlaps = 200;
constexpr auto kBound = std::chrono::seconds(20);

// Goes on for at least kRounds rounds and then until `overlaps` (what the
// racing thread saw of this side's work) reaches kOverlaps, within a bound,
// so a racing thread that starts late still meets every kind of moment.
class Rounds {
 public:
  bool More(int overlaps) {
    ++round_;
    if (round_ <= kRounds) return true;
    return overlaps < kOverlaps && std::chrono::steady_clock::now() < deadline_;
  }
  int Round() const { return round_; }

 private:
  int round_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + kBound;
};

// A graph that calls back into the filter from Notify, as a graph that logs
// the sender's name might.
FakeGraph* NewCallingBackGraph(IBaseFilter* filter) {
  auto* graph = MakeDouble<FakeGraph>().Detach();  // one reference, the caller's
  graph->SetNotifyCallback([filter](LONG) {
    FILTER_INFO info{};
    if (SUCCEEDED(filter->QueryFilterInfo(&info)) && info.pGraph) info.pGraph->Release();
  });
  return graph;
}

int EventsOf(const FakeGraph* graph) { return static_cast<int>(graph->Events().size()); }

// After JoinFilterGraph returns, no event reaches the graph the filter left,
// even while another thread is raising events; and the graph may go at once,
// since the filter holds no reference on it.
TEST(FilterRaceTest, EventsNeverReachAGraphTheFilterHasLeft) {
  ComponentRef<TestFilter> filter(new TestFilter);
  IBaseFilter* base = filter->AsBaseFilter();
  std::atomic<bool> done{false};
  std::atomic<int> raised{0};
  std::thread worker([&] {
    while (!done.load()) {
      if (filter->RaiseGraphEvent(EC_ERRORABORT, E_FAIL, 0) == S_OK) ++raised;
    }
  });
  int late = 0;
  int delivered = 0;
  for (Rounds rounds; rounds.More(delivered);) {
    const int round = rounds.Round();
    FakeGraph* graph = NewCallingBackGraph(base);
    ASSERT_EQ(base->JoinFilterGraph(graph, u"graph"), S_OK);
    // Rejoin another graph or leave altogether, alternately.
    FakeGraph* next = round % 2 == 0 ? NewCallingBackGraph(base) : nullptr;
    ASSERT_EQ(base->JoinFilterGraph(next, next ? u"next" : nullptr), S_OK);
    // What a graph holds once the filter has left it is all it may ever get.
    const int seen = EventsOf(graph);
    late += EventsOf(graph) - seen;
    delivered += seen;
    graph->Release();  // gone: a late Notify would touch freed memory
    if (next) {
      ASSERT_EQ(base->JoinFilterGraph(nullptr, nullptr), S_OK);
      const int next_seen = EventsOf(next);
      late += EventsOf(next) - next_seen;
      next->Release();
    }
  }
  done = true;
  worker.join();
  EXPECT_EQ(late, 0);
  EXPECT_GE(delivered, kOverlaps) << "the worker seldom overlapped a membership";
  EXPECT_GE(raised.load(), delivered);
}

// ConnectedTo hands out the peer with a reference while another thread
// connects and disconnects, each time with a new peer that is released (and
// destroyed) as soon as it is disconnected.
TEST(FilterRaceTest, ConnectedToRacesConnectAndDisconnect) {
  ComponentRef<TestFilter> filter(new TestFilter);
  TestPin* pin = filter->AddPin(u"out");
  pin->script.accept_all = true;
  pin->script.offered = {MakePcmType(2, 22050)};
  std::atomic<bool> done{false};
  std::atomic<int> seen_connected{0};
  std::thread reader([&] {
    while (!done.load()) {
      IPin* peer = nullptr;
      const HRESULT hr = pin->ConnectedTo(&peer);
      if (hr == S_OK) {
        PIN_DIRECTION direction = PINDIR_OUTPUT;
        peer->QueryDirection(&direction);  // the peer is alive
        EXPECT_EQ(direction, PINDIR_INPUT);
        peer->Release();
        ++seen_connected;
      } else {
        EXPECT_EQ(hr, VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
      }
      AM_MEDIA_TYPE type{};
      if (pin->ConnectionMediaType(&type) == S_OK) ReleaseTypeContents(type);
    }
  });
  for (Rounds rounds; rounds.More(seen_connected.load());) {
    RefPtr<FakeInputPin> peer = MakeDouble<FakeInputPin>();
    ASSERT_EQ(pin->Connect(peer.Get(), nullptr), S_OK);
    ASSERT_EQ(pin->Disconnect(), S_OK);
    peer->Disconnect();
  }
  done = true;
  reader.join();
  EXPECT_GE(seen_connected.load(), kOverlaps) << "the reader seldom overlapped a connection";
}

// CurrentStreamTime reads the clock with a reference of its own while
// SetSyncSource replaces and releases it, and reads the 64-bit run start
// whole while Run rewrites it (two words on a 32-bit target).
TEST(FilterRaceTest, StreamTimeRacesSetSyncSourceAndRun) {
  ComponentRef<TestFilter> filter(new TestFilter);
  IBaseFilter* base = filter->AsBaseFilter();
  // Run starts whose 32-bit halves both differ, so a torn read shows.
  constexpr REFERENCE_TIME kStartA = 0x00000001FFFFFFFFLL;
  constexpr REFERENCE_TIME kStartB = 0x0000000200000000LL;
  constexpr REFERENCE_TIME kClockTime = 0x0000001000000000LL;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    for (int round = 0; !done.load(); ++round) base->Run(round % 2 == 0 ? kStartA : kStartB);
  });
  std::atomic<int> timed{0};
  std::thread reader([&] {
    while (!done.load()) {
      REFERENCE_TIME time = 0;
      const HRESULT hr = filter->CurrentStreamTime(&time);
      if (hr == S_OK) {
        EXPECT_TRUE(time == kClockTime - kStartA || time == kClockTime - kStartB || time == kClockTime) << time;
        ++timed;
      } else {
        EXPECT_EQ(hr, VFW_E_NO_CLOCK);
      }
      IReferenceClock* clock = nullptr;
      if (base->GetSyncSource(&clock) == S_OK && clock) clock->Release();
    }
  });
  for (Rounds rounds; rounds.More(timed.load());) {
    RefPtr<FakeClock> clock = MakeDouble<FakeClock>();
    clock->SetTime(kClockTime);
    ASSERT_EQ(base->SetSyncSource(clock.Get()), S_OK);
    clock.Reset();                                  // the filter's reference is the only one left
    ASSERT_EQ(base->SetSyncSource(nullptr), S_OK);  // and goes here
  }
  done = true;
  reader.join();
  runner.join();
  EXPECT_EQ(base->Stop(), S_OK);
  EXPECT_GE(timed.load(), kOverlaps) << "the reader seldom overlapped a clock";
}

// NewSegment from one thread while another reads the segment back: each
// value is read whole.
TEST(FilterRaceTest, NewSegmentRacesItsReaders) {
  ComponentRef<TestFilter> filter(new TestFilter);
  TestPin* pin = filter->AddPin(u"out");
  constexpr REFERENCE_TIME kA = 0x00000001FFFFFFFFLL;
  constexpr REFERENCE_TIME kB = 0x0000000200000000LL;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    for (; !done.load(); ++reads) {
      const REFERENCE_TIME start = pin->SegmentStart();
      EXPECT_TRUE(start == 0 || start == kA || start == kB) << start;
      const REFERENCE_TIME stop = pin->SegmentStop();
      EXPECT_TRUE(stop == 0x7FFFFFFFFFFFFFFFLL || stop == kA || stop == kB) << stop;
      const double rate = pin->SegmentRate();
      EXPECT_TRUE(rate == 1.0 || rate == 2.0 || rate == 0.5) << rate;
    }
  });
  for (Rounds rounds; rounds.More(reads.load());) {
    const bool a = rounds.Round() % 2 == 0;
    ASSERT_EQ(pin->NewSegment(a ? kA : kB, a ? kB : kA, a ? 2.0 : 0.5), S_OK);
  }
  done = true;
  reader.join();
}

}  // namespace
}  // namespace tacitune::testing
