#include "tools/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

TEST(PrintableTextTest, ControlCharactersAndInvalidBytesAreSpelledOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tacitune", "Tacitune"},
      {"", ""},
      // What a terminal would act on: a title change, a clear, a bell, a
      // line forged with a carriage return or a newline, a tab, DEL.
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x7F", "\\x7f"},
      // C1 controls, U+0080 to U+009F (U+009B starts a command as ESC [ does).
      {"\xC2\x9B[2J", "\\u{9b}[2J"},
      {"\xC2\x80\xC2\x9F", "\\u{80}\\u{9f}"},
      // Controls that reorder or break the line without showing: a name that
      // would read "evil.so" backwards, isolates, marks, line separators.
      {"x\xE2\x80\xAEos.live", "x\\u{202e}os.live"},
      {"\xE2\x81\xA6"
       "a\xE2\x81\xA9",
       "\\u{2066}a\\u{2069}"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u{200e}\\u{200f}\\u{61c}"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u{2028}b\\u{2029}"},
      // Printable text of every length stays, backslashes included.
      {"caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x94\x87", "caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x94\x87"},
      {"C:\\modules\\x.ax", "C:\\modules\\x.ax"},
      // Bytes that are not valid UTF-8, each on its own: a lone continuation,
      // a cut sequence, an overlong form, an encoded surrogate, beyond U+10FFFF.
      {"a\x80z", "a\\x80z"},
      {"\xE2\x82", "\\xe2\\x82"},
      {"\xC0\xAF", "\\xc0\\xaf"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xFF", "\\xff"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(Printable(text), shown) << shown;
    EXPECT_EQ(Printable(Printable(text)), shown) << "escaped twice: " << shown;
  }
}

TEST(PrintableTextTest, PrintTextEscapesAllButTheFinalNewline) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  ASSERT_NE(stream, nullptr);
  PrintText(stream, "Filter \"%s\" at %s\n",
            "a\x1b]0;x\x07"
            "b",
            "/tmp/\nfake line");
  PrintText(stream, "%d filters%s", 2, "\n\n");
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, size),
            "Filter \"a\\x1b]0;x\\x07b\" at /tmp/\\x0afake line\n"
            "2 filters\\x0a\n");
  std::free(buffer);
}

}  // namespace
}  // namespace tacitune::host
