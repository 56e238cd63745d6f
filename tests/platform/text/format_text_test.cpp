/*
 * Checks the text and the count that wsprintfA gives for numbers, narrow text and wide text, and
 * then how it behaves at its output limit. The conversion tests go through one helper, which
 * compares the returned count with the length of the text written. The limit tests call wsprintfA
 * directly, because they look at the bytes around the cut, which a returned string would not show.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Formats into a buffer of the platform's limit and checks the result
// against the text's length.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[1100];
  // The fill keeps a leftover zero from passing for the terminator that wsprintfA has to write.
  std::fill(std::begin(buffer), std::end(buffer), '#');
  const int written = wsprintfA(buffer, format, args...);
  EXPECT_EQ(written, static_cast<int>(std::strlen(buffer)));
  return std::string(buffer);
}

TEST(WsprintfTest, IntegerConversions) {
  EXPECT_EQ(Format("%d|%i|%d", 42, -7, 0), "42|-7|0");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
  // -2147483648 would not be an int literal.
  EXPECT_EQ(Format("%d|%d", 2147483647, -2147483647 - 1), "2147483647|-2147483648");
  EXPECT_EQ(Format("%u|%u", 0u, 4294967295u), "0|4294967295");
  EXPECT_EQ(Format("%x|%X|%#x", 0xbeefu, 0xbeefu, 0x1fu), "beef|BEEF|0x1f");
  // long is 32-bit on the platform: %ld and %lu read an int.
  EXPECT_EQ(Format("%ld|%lu|%lx|%hd", -5, 7u, 255u, 3), "-5|7|ff|3");
}

TEST(WsprintfTest, WidthFlagsAndPrecision) {
  EXPECT_EQ(Format("[%5d]", 42), "[   42]");
  EXPECT_EQ(Format("[%-5d]", 42), "[42   ]");
  // The sign counts towards the width and comes before the zeros: '-', two zeros and "42" make
  // five.
  EXPECT_EQ(Format("[%05d]", -42), "[-0042]");
  EXPECT_EQ(Format("[%08X]", 0xABCu), "[00000ABC]");
  EXPECT_EQ(Format("[%-05d]", 42), "[42   ]") << "'-' overrides '0'";
  EXPECT_EQ(Format("[%.3d]", 7), "[007]");
  EXPECT_EQ(Format("[%6s]", "ab"), "[    ab]");
  EXPECT_EQ(Format("[%06s]", "ab"), "[    ab]") << "zero padding is for numbers only";
  EXPECT_EQ(Format("[%.2s]", "abcdef"), "[ab]");
  EXPECT_EQ(Format("[%2d]", 12345), "[12345]") << "a width never cuts";
}

TEST(WsprintfTest, TextConversions) {
  EXPECT_EQ(Format("%s and %hs", "narrow", "also narrow"), "narrow and also narrow");
  EXPECT_EQ(Format("CLSID\\%ls", u"{1E651CC0-B199-11D0-8212-00C04FC32C45}"),
            "CLSID\\{1E651CC0-B199-11D0-8212-00C04FC32C45}");
  EXPECT_EQ(Format("%S|%ls", u"caf\u00E9", u"\U0001F3B5"), "caf\xC3\xA9|\xF0\x9F\x8E\xB5");
  EXPECT_EQ(Format("%ls", u"a\xD800z"), "a\xEF\xBF\xBDz") << "an unpaired surrogate becomes U+FFFD";
  EXPECT_EQ(Format("%c%c|%C", 'o', 'k', static_cast<int>(u'\u00E9')), "ok|\xC3\xA9");
  EXPECT_EQ(Format("%s|%ls", static_cast<const char*>(nullptr), static_cast<const WCHAR*>(nullptr)), "(null)|(null)");
  // The '%' of the unknown conversion is dropped and only its letter is written.
  EXPECT_EQ(Format("100%% %q"), "100% q") << "an unknown conversion is written as it stands";
  EXPECT_EQ(Format("%d%", 5), "5") << "a trailing lone % writes nothing";
}

TEST(WsprintfTest, OutputStopsAtTheLimitOfTheFormatter) {
  const std::string long_text(2000, 'x');
  char buffer[1100];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // 1023 characters and the terminator fill 1024 bytes; the '#' left at index 1024 shows that
  // nothing was written beyond them.
  EXPECT_EQ(wsprintfA(buffer, "%s", long_text.c_str()), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], '#');

  // Literal text and padding are cut the same way.
  EXPECT_EQ(wsprintfA(buffer, "ab%1500d", 1), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(wsprintfA(buffer, (long_text + "%d").c_str(), 1), 1023);
  EXPECT_EQ(buffer[1024], '#');

  // Exactly at the limit nothing is lost.
  EXPECT_EQ(wsprintfA(buffer, "%s", std::string(1023, 'y').c_str()), 1023);
  EXPECT_EQ(std::string(buffer), std::string(1023, 'y'));
}

TEST(WsprintfTest, TheCutNeverSplitsACharacter) {
  // 1022 bytes, then a two-byte character that would end at byte 1024.
  std::u16string wide(1022, u'a');
  wide += u'\u00E9';
  char buffer[1100];
  // The text may take 1023 bytes and the last character would need bytes 1023 and 1024, so it is
  // dropped whole and the count is 1022.
  EXPECT_EQ(wsprintfA(buffer, "%ls", wide.c_str()), 1022);
  EXPECT_EQ(std::string(buffer), std::string(1022, 'a'));
}

}  // namespace
