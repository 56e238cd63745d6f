// The kit's GUID text: the braced upper-case form written for both
// character types, and the parser's refusals by position.
#include "kit/guid_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tacitune {
namespace {

constexpr GUID kOdd{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
constexpr std::string_view kOddText = "{0123ABCD-4567-89EF-FEDC-BA9876543210}";

TEST(GuidTextTest, FormatsTheBracedUpperCaseFormInBothCharacterTypes) {
  char narrow[kGuidTextLength + 1];
  FormatGuid(kOdd, narrow);
  EXPECT_EQ(std::string_view(narrow), kOddText);
  WCHAR wide[kGuidTextLength + 1];
  FormatGuid(kOdd, wide);
  EXPECT_EQ(std::u16string_view(wide), u"{0123ABCD-4567-89EF-FEDC-BA9876543210}");
}

TEST(GuidTextTest, ParsesEitherCaseAndRoundTrips) {
  GUID parsed{};
  ASSERT_TRUE(ParseGuid("{0123abcd-4567-89ef-fedc-ba9876543210}", &parsed));
  EXPECT_EQ(parsed, kOdd);
  parsed = GUID{};
  ASSERT_TRUE(ParseGuidDigits(kOddText.substr(1, 36), &parsed));
  EXPECT_EQ(parsed, kOdd);
}

TEST(GuidTextTest, RefusesEveryMalformedFormAndLeavesTheResultAlone) {
  const char* const rows[] = {
      "",
      "0123ABCD-4567-89EF-FEDC-BA9876543210",     // the braced parser needs braces
      "{0123ABCD-4567-89EF-FEDC-BA9876543210",    // one brace
      "[0123ABCD-4567-89EF-FEDC-BA9876543210]",   // other brackets
      "{0123ABCD-4567-89EF-FEDC-BA98765432100}",  // too long
      "{0123ABCD+4567-89EF-FEDC-BA9876543210}",   // a dash replaced
      "{0123ABCD-4567-89EF-FEDCBA9876543210-}",   // a dash moved
      "{0123ABCG-4567-89EF-FEDC-BA9876543210}",   // not hex
      "{ 123ABCD-4567-89EF-FEDC-BA9876543210}",   // a space
  };
  for (const char* text : rows) {
    GUID parsed = kOdd;
    EXPECT_FALSE(ParseGuid(text, &parsed)) << text;
    EXPECT_EQ(parsed, kOdd) << text;
  }
  GUID parsed = kOdd;
  EXPECT_FALSE(ParseGuidDigits(kOddText, &parsed));  // with its braces
  EXPECT_FALSE(ParseGuidDigits("0123ABCD-4567-89EF-FEDC-BA987654321", &parsed));
}

}  // namespace
}  // namespace tacitune
