/*
 * Checks the host's text helpers in both directions: GUIDs to and from their written form, and
 * UTF-8 to and from UTF-16. Formatting is strict and has one result, while parsing accepts either
 * case and optional braces but nothing else. Text conversion does not fail on bad input and puts
 * U+FFFD in its place.
 */
#include "tools/text.h"

#include <gtest/gtest.h>

#include "platform/guids.h"

namespace tacitune::host {
namespace {

TEST(GuidTextTest, FormatsUpperCaseBraced) {
  EXPECT_EQ(GuidText(MEDIATYPE_Audio), "{73647561-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidText(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTextTest, ParsesWhatItFormatsInEitherCaseWithOrWithoutBraces) {
  for (const char* text : {"{73647561-0000-0010-8000-00AA00389B71}", "{73647561-0000-0010-8000-00aa00389b71}",
                           "73647561-0000-0010-8000-00aa00389B71"}) {
    const auto guid = ParseGuid(text);
    ASSERT_TRUE(guid.has_value()) << text;
    EXPECT_EQ(*guid, MEDIATYPE_Audio) << text;
  }
  // The small bytes need a leading zero when written, and the large values have their top bit set,
  // so lost padding or a sign error would break the round trip.
  const GUID odd{0xFEDCBA98, 0x7654, 0x3210, {1, 2, 3, 4, 5, 6, 7, 0xFF}};
  EXPECT_EQ(ParseGuid(GuidText(odd)), odd);
}

TEST(GuidTextTest, RefusesMalformedText) {
  // Covers a digit too few and too many, a wrong separator, a letter beyond F, wrong brackets and
  // a brace that is not closed.
  for (const char* text :
       {"", "{}", "tacitune.so", "{73647561-0000-0010-8000-00AA00389B7}", "{73647561-0000-0010-8000-00AA00389B711}",
        "{73647561+0000-0010-8000-00AA00389B71}", "{7364756G-0000-0010-8000-00AA00389B71}",
        "(73647561-0000-0010-8000-00AA00389B71)", "{73647561-0000-0010-8000-00AA00389B71"}) {
    EXPECT_FALSE(ParseGuid(text).has_value()) << text;
  }
}

TEST(WideTextTest, RoundTripsAllPlanes) {
  // The last three characters take two, three and four bytes in UTF-8; the fourth-byte case
  // becomes a surrogate pair in UTF-16.
  const std::string text = "A (very) Quiet Stream! \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5";
  const std::u16string wide = Widen(text);
  EXPECT_EQ(wide, u"A (very) Quiet Stream! \u00E9\u20AC\U0001F3B5");
  EXPECT_EQ(Narrow(wide.c_str()), text);
  EXPECT_EQ(Narrow(static_cast<const WCHAR*>(nullptr)), "");
}

TEST(WideTextTest, InvalidInputBecomesReplacementCharacters) {
  // The expected literal is split because a "b" right after \xBD would be read as part of the hex
  // escape.
  EXPECT_EQ(Narrow(std::u16string(u"a") + char16_t(0xD800) + u"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Narrow(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(Widen("a\xFF"
                  "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Widen("\xC3"), u"\uFFFD");                      // cut short
  // Each byte of a refused sequence gets its own replacement: two here, three for the surrogate
  // below.
  EXPECT_EQ(Widen("\xC0\x80"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(Widen("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

}  // namespace
}  // namespace tacitune::host
