// Sixteen silence filters stream at once, each into its own downstream pin,
// round after round: run to the end, stop, check the stream, again.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/stress/stress_support.h"

namespace tacitune::testing {
namespace {

constexpr int kFilters = 16;

TEST(ManyFiltersStress, SixteenFiltersStreamAtOnce) {
  // The client's thread, which makes and connects the filters, is in COM.
  const ComApartment com(COINIT_MULTITHREADED);
  const LeakCounters start = LeakCounters::Now();
  {
    std::vector<std::unique_ptr<ConnectedSilence>> filters;
    for (int i = 0; i < kFilters; ++i) {
      filters.push_back(std::make_unique<ConnectedSilence>(0.5));
      ASSERT_TRUE(filters.back()->Ready()) << i;
    }
    const auto end = StressClock::now() + StressDuration();
    std::atomic<long> streams{0};
    std::vector<std::function<void()>> bodies;
    for (int i = 0; i < kFilters; ++i) {
      bodies.push_back([&, i] {
        while (StressClock::now() < end && !::testing::Test::HasFailure()) {
          filters[i]->StreamOnce(5);
          ++streams;
        }
      });
    }
    RunWithWatchdog("many filters", std::move(bodies));

    long samples = 0;
    for (auto& silence : filters) samples += static_cast<long>(silence->downstream->Samples().size());
    PrintCounts(std::to_string(kFilters) + " filters: " + std::to_string(streams.load()) + " streams to the end, " +
                std::to_string(samples) + " samples");
    EXPECT_GE(streams.load(), kFilters);
  }
  ExpectNothingLeft(start);
}

}  // namespace
}  // namespace tacitune::testing
