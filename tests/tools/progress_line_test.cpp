#include "tools/progress_line.h"

#include <gtest/gtest.h>

namespace tacitune::host {
namespace {

constexpr REFERENCE_TIME kSecond = 10'000'000;

TEST(ProgressLineTest, NeverReachesTheLastColumnAtAnyWidth) {
  // Long totals make the widest numbers the line can hold.
  const REFERENCE_TIME totals[] = {0, 30 * kSecond, 2147483647LL * 10'000};
  for (const REFERENCE_TIME total : totals) {
    for (int width = 0; width <= 200; ++width) {
      for (const double elapsed : {0.0, 0.5, 1e6}) {
        const std::string line = ProgressLine(total / 3, total, elapsed, width);
        ASSERT_LT(static_cast<int>(line.size()), std::max(width, 1)) << width << ": " << line;
        ASSERT_EQ(line.find_first_of("\r\n\t"), std::string::npos) << line;
      }
    }
  }
}

TEST(ProgressLineTest, ShowsWhatFitsInOrderOfUse) {
  const REFERENCE_TIME total = 30 * kSecond;
  const REFERENCE_TIME position = 12 * kSecond;
  // Wide: times, share, speed, time taken and left, and a bar that fills
  // the rest.
  const std::string wide = ProgressLine(position, total, 6.0, 80);
  EXPECT_EQ(wide.rfind("12.0 s / 30.0 s   40%  2.00x  0:06 ETA 0:09 [", 0), 0u) << wide;
  EXPECT_EQ(wide.size(), 79u);
  EXPECT_EQ(wide.back(), ']');
  const size_t bar = wide.size() - wide.find('[') - 2;
  EXPECT_EQ(std::count(wide.begin(), wide.end(), '#'), static_cast<long>(bar * 2 / 5));
  // Narrower: the bar goes first, then the clock, then the speed, then
  // the times.
  EXPECT_EQ(ProgressLine(position, total, 6.0, 44), "12.0 s / 30.0 s   40%  2.00x  0:06 ETA 0:09");
  EXPECT_EQ(ProgressLine(position, total, 6.0, 43), "12.0 s / 30.0 s   40%  2.00x");
  EXPECT_EQ(ProgressLine(position, total, 6.0, 30), "12.0 s / 30.0 s   40%  2.00x");
  EXPECT_EQ(ProgressLine(position, total, 6.0, 25), "12.0 s / 30.0 s   40%");
  EXPECT_EQ(ProgressLine(position, total, 6.0, 10), " 40%");
  EXPECT_EQ(ProgressLine(position, total, 6.0, 4), "");
  // An hour and more as H:MM:SS; no speed yet, no time left.
  EXPECT_NE(ProgressLine(3600 * kSecond, 7200 * kSecond, 3725.0, 120).find("1:02:05 ETA 1:02:05"), std::string::npos);
  EXPECT_NE(ProgressLine(0, total, 0.5, 80).find("0:00 ETA ?"), std::string::npos);
  // Done, and a zero-length render, show 100%.
  EXPECT_NE(ProgressLine(total, total, 1.0, 40).find("100%"), std::string::npos);
  EXPECT_NE(ProgressLine(0, 0, 1.0, 40).find("100%"), std::string::npos);
}

}  // namespace
}  // namespace tacitune::host
