// What the stress tests share: how long they run, a watchdog that turns a
// deadlock into a prompt failure, and a connected silence filter.
//
// Each test runs for TACITUNE_STRESS_SECONDS seconds (2 when unset, so CI
// stays quick); a person sets it higher for a long run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "com/component.h"
#include "platform/linux/public/test_hooks.h"
#include "tests/support/com_apartment.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/leak_counters.h"
#include "tests/support/silence_client.h"

namespace tacitune::testing {

using StressClock = std::chrono::steady_clock;

inline std::chrono::milliseconds StressDuration() {
  const char* text = std::getenv("TACITUNE_STRESS_SECONDS");
  double seconds = text ? std::atof(text) : 0.0;
  if (!(seconds > 0.0)) seconds = 2.0;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// Runs every body on its own thread, in the multithreaded apartment as a
// client that shares objects between threads is, and waits for all of them, for at most
// the stress duration plus `grace`. A body still running then is taken for
// a deadlock: the process reports it and ends at once, since a thread stuck
// in an unbounded platform wait can be neither joined nor abandoned.
inline void RunWithWatchdog(const char* what, std::vector<std::function<void()>> bodies,
                            std::chrono::seconds grace = std::chrono::seconds(60)) {
  std::vector<std::future<void>> running;
  running.reserve(bodies.size());
  for (auto& body : bodies) {
    running.push_back(std::async(std::launch::async, [&body] {
      ComApartment com(COINIT_MULTITHREADED);
      body();
    }));
  }
  const auto deadline = StressClock::now() + StressDuration() + grace;
  for (size_t i = 0; i < running.size(); ++i) {
    if (running[i].wait_until(deadline) != std::future_status::ready) {
      std::fprintf(stderr, "%s: thread %zu did not finish in time: deadlock\n", what, i);
      std::fflush(stderr);
      std::_Exit(3);
    }
  }
  for (auto& done : running) done.get();
}

// At the end: the leak counters as at the start, and no object alive.
inline void ExpectNothingLeft(const LeakCounters& start) {
  const LeakCounters end = LeakCounters::Now();
  EXPECT_EQ(end.task_blocks, start.task_blocks);
  EXPECT_EQ(end.handles, start.handles);
  EXPECT_EQ(end.registry_keys, start.registry_keys);
  EXPECT_EQ(end.live_objects, 0);
}

// A silence filter made through the module's class object, in a recording
// graph, connected to a recording downstream pin.
class ConnectedSilence {
 public:
  explicit ConnectedSilence(double seconds) {
    RefPtr<IClassFactory> factory;
    EXPECT_EQ(GetSilenceFactory(factory), S_OK);
    if (!factory) return;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    if (!filter) return;
    EXPECT_EQ(filter.QueryAs(IID_ISilenceLength, length), S_OK);
    if (length) {
      EXPECT_EQ(length->SetLength(seconds), S_OK);
    }
    EXPECT_EQ(filter->FindPin(u"1", pin.Put()), S_OK);
    EXPECT_EQ(filter->JoinFilterGraph(graph.Get(), u"Stress"), S_OK);
    if (pin) {
      EXPECT_EQ(pin->Connect(downstream.Get(), nullptr), S_OK);
    }
  }
  ~ConnectedSilence() {
    if (filter) {
      filter->Stop();
      if (pin) pin->Disconnect();
      downstream->Disconnect();
      filter->JoinFilterGraph(nullptr, nullptr);
    }
    pin.Reset();
    length.Reset();
    filter.Reset();
    EXPECT_EQ(downstream->References(), 1);
    EXPECT_EQ(graph->References(), 1);
  }
  ConnectedSilence(const ConnectedSilence&) = delete;
  ConnectedSilence& operator=(const ConnectedSilence&) = delete;

  bool Ready() const { return filter && length && pin && downstream->Connector() == pin.Get(); }

  // Runs one stream to its end and stops; the stream delivered `buffers`
  // full buffers of silence, timed from 0.
  void StreamOnce(size_t buffers) {
    const size_t before = downstream->Samples().size();
    const int ends = downstream->EndOfStreamCount();
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_TRUE(downstream->WaitForEndOfStream(ends + 1, std::chrono::seconds(20)));
    ASSERT_EQ(filter->Stop(), S_OK);
    std::vector<ReceivedSample> samples = downstream->Samples();
    ASSERT_EQ(samples.size() - before, buffers);
    for (size_t i = 0; i < buffers; ++i) {
      const ReceivedSample& s = samples[before + i];
      EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * kBufferTime) << i;
      EXPECT_EQ(s.end, static_cast<REFERENCE_TIME>(i + 1) * kBufferTime) << i;
      EXPECT_EQ(s.actual_length, kFullBuffer) << i;
      EXPECT_TRUE(s.all_zero) << i;
    }
  }

  RefPtr<FakeGraph> graph = MakeDouble<FakeGraph>();
  RefPtr<FakeInputPin> downstream = MakeDouble<FakeInputPin>();
  RefPtr<IBaseFilter> filter;
  RefPtr<ISilenceLength> length;
  RefPtr<IPin> pin;
};

inline void PrintCounts(const std::string& line) {
  std::printf("[ stress   ] %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace tacitune::testing
