// The printf-style directive reader that wsprintfA and msvcrt's vfprintf
// share: what each dialect takes as flags, counts and sizes, where it stops,
// and that the conversion letter is whatever stands after them.
#include "platform/linux/text/format_directive.h"

#include <gtest/gtest.h>

#include <string>

namespace tacitune::platform {
namespace {

struct Row {
  const char* format;  // after the '%'
  FormatDialect dialect;
  std::string flags;
  std::string width;      // digits, or "*"
  std::string precision;  // "" without a '.', else "." and its digits or "*"
  FormatSize size;
  char conversion;
  std::size_t read;  // characters consumed
};

std::string Count(const FormatCount& count) { return count.from_argument ? "*" : std::string(count.digits); }

TEST(FormatDirectiveTest, EachDialectTakesItsOwnFlagsCountsAndSizes) {
  constexpr FormatDialect kApi = FormatDialect::kWindowsApi;
  constexpr FormatDialect kCrt = FormatDialect::kCrt;
  const Row rows[] = {
      {"d", kApi, "", "", "", FormatSize::kNone, 'd', 1},
      {"-08.3lx", kApi, "-0", "8", ".3", FormatSize::kLong, 'x', 7},
      {"#hs", kApi, "#", "", "", FormatSize::kShort, 's', 3},
      {"+d", kApi, "", "", "", FormatSize::kNone, '+', 1},   // no '+' flag for wsprintfA
      {"*d", kApi, "", "", "", FormatSize::kNone, '*', 1},   // nor a '*' count
      {"lld", kApi, "", "", "", FormatSize::kLong, 'l', 2},  // one size letter only
      {"+ #-0*.*d", kCrt, "+ #-0", "*", ".*", FormatSize::kNone, 'd', 9},
      {"I64u", kCrt, "", "", "", FormatSize::kInt64, 'u', 4},
      {"lld", kCrt, "", "", "", FormatSize::kInt64, 'd', 3},
      {"jd", kCrt, "", "", "", FormatSize::kInt64, 'd', 2},
      {"I32d", kCrt, "", "", "", FormatSize::kInt32, 'd', 4},
      {"Iu", kCrt, "", "", "", FormatSize::kPointer, 'u', 2},
      {"zu", kCrt, "", "", "", FormatSize::kPointer, 'u', 2},
      {"hhd", kCrt, "", "", "", FormatSize::kShort, 'd', 3},
      {"lhd", kCrt, "", "", "", FormatSize::kLong, 'd', 3},
      {"ls", kCrt, "", "", "", FormatSize::kLong, 's', 2},
      {"12.", kCrt, "", "12", ".", FormatSize::kNone, '\0', 3},  // the format ends inside
      {"", kApi, "", "", "", FormatSize::kNone, '\0', 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const char* at = row.format;
    const FormatDirective read = ReadFormatDirective(&at, row.dialect);
    EXPECT_EQ(std::string(read.flags), row.flags);
    EXPECT_EQ(Count(read.width), row.width);
    EXPECT_EQ(read.has_precision ? "." + Count(read.precision) : "", row.precision);
    EXPECT_EQ(read.size, row.size);
    EXPECT_EQ(read.conversion, row.conversion);
    EXPECT_EQ(static_cast<std::size_t>(at - row.format), row.read);
  }
}

TEST(FormatDirectiveTest, FlagsAreSeenWhereverTheyStandAndCountsStopGrowingAtTheLimit) {
  const char* at = "0-#5d";
  const FormatDirective flags = ReadFormatDirective(&at, FormatDialect::kWindowsApi);
  EXPECT_TRUE(flags.left);
  EXPECT_TRUE(flags.zero);
  EXPECT_TRUE(flags.alternate);
  EXPECT_EQ(flags.width.value, 5u);

  const std::string huge = std::string(40, '9') + ".99999999999999999999s";
  at = huge.c_str();
  const FormatDirective counts = ReadFormatDirective(&at, FormatDialect::kCrt);
  EXPECT_GE(counts.width.value, kFormatCountLimit);
  EXPECT_LT(counts.width.value, kFormatCountLimit * 10);
  EXPECT_EQ(counts.width.digits.size(), 40u);  // the digits as written, for the host's own printf
  EXPECT_GE(counts.precision.value, kFormatCountLimit);
  EXPECT_LT(counts.precision.value, kFormatCountLimit * 10);
  EXPECT_EQ(counts.conversion, 's');
}

}  // namespace
}  // namespace tacitune::platform
