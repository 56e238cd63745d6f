// Thousands of whole lifetimes, one after another on each of a few threads:
// create the filter through the class object, connect it, stream to the
// end, stop, disconnect and release it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/stress/stress_support.h"

namespace tacitune::testing {
namespace {

constexpr int kThreads = 4;

TEST(ConnectCyclesStress, CreateConnectStreamStopReleaseOverAndOver) {
  const LeakCounters start = LeakCounters::Now();
  const auto end = StressClock::now() + StressDuration();
  std::atomic<long> cycles{0};
  std::vector<std::function<void()>> bodies;
  for (int t = 0; t < kThreads; ++t) {
    bodies.push_back([&] {
      while (StressClock::now() < end && !::testing::Test::HasFailure()) {
        ConnectedSilence silence(0.2);
        ASSERT_TRUE(silence.Ready());
        silence.StreamOnce(2);
        ASSERT_EQ(silence.pin->Disconnect(), S_OK);
        silence.downstream->Disconnect();
        IPin* peer = reinterpret_cast<IPin*>(0x1);
        EXPECT_EQ(silence.pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
        ++cycles;
      }
    });
  }
  RunWithWatchdog("connect cycles", std::move(bodies));
  PrintCounts(std::to_string(cycles.load()) + " create/connect/stream/stop/release cycles on " +
              std::to_string(kThreads) + " threads");
  EXPECT_GE(cycles.load(), kThreads);
  ExpectNothingLeft(start);
}

}  // namespace
}  // namespace tacitune::testing
