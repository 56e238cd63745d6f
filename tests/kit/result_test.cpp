// Result and Fail: a value or a failure, never both, with the message
// formatted and cut safely.
#include "kit/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tacitune {
namespace {

// An odd number, negative ones included, becomes a failure with code 87, and an even one becomes
// its half. Both returns convert implicitly to Result<int>.
Result<int> Half(int n) {
  if (n % 2 != 0) return Fail(87, "%d is odd", n);
  return n / 2;
}

TEST(ResultTest, CarriesTheValueOrTheFailureWithItsCodeAndText) {
  Result<int> good = Half(8);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 4);
  Result<int> bad = Half(7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.Error().code, 87);
  EXPECT_EQ(bad.Error().message, "7 is odd");
}

TEST(ResultTest, PassesAFailureUpUnchangedAndMovesAValueOut) {
  auto outer = [](int n) -> Result<std::unique_ptr<int>> {
    Result<int> half = Half(n);
    // The two Result types differ, so the failure itself is moved across. Code and text stay as
    // Half made them, and the lambda adds nothing.
    if (!half) return half.TakeError();
    return std::make_unique<int>(*half);
  };
  Result<std::unique_ptr<int>> up = outer(3);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.Error().message, "3 is odd");
  Result<std::unique_ptr<int>> value = outer(10);
  ASSERT_TRUE(value);
  // A unique_ptr cannot be copied, so the value has to be moved out: 10 gives 5.
  std::unique_ptr<int> taken = value.Take();
  EXPECT_EQ(*taken, 5);
}

TEST(ResultTest, VoidResultSaysOnlyWhetherItWorked) {
  Result<void> fine = Success();
  EXPECT_TRUE(fine);
  Result<void> failed = Fail("no room");
  ASSERT_FALSE(failed);
  // Without an explicit code a failure carries 0, so a zero code does not mean success.
  EXPECT_EQ(failed.Error().code, 0);
  EXPECT_EQ(failed.Error().message, "no room");
}

TEST(ResultTest, AnOverlongMessageIsCutNotOverrun) {
  const std::string long_text(2000, 'x');
  const Failure failure = Fail(1, "%s", long_text.c_str());
  EXPECT_EQ(failure.message.size(), 511u);
  // The front of the text is what survives the cut from 2000 characters to 511.
  EXPECT_EQ(failure.message, long_text.substr(0, 511));
}

}  // namespace
}  // namespace tacitune
