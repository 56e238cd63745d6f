// The kit's UTF-8 and UTF-16: each decoder against the forms that are not
// well formed (overlong, surrogates, beyond U+10FFFF, cut, stray
// continuation), the boundaries of each encoded length, and the repairing
// string conversions.
#include "kit/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tacitune {
namespace {

struct Utf8Row {
  const char* name;
  // Built from a literal without a length, so a row's bytes end at the first NUL and cannot
  // contain one.
  std::string_view bytes;
  std::size_t used;  // 0: not well formed
  // Compared only when used is not 0; in the malformed rows it is a filler.
  char32_t code_point;
};

TEST(UtfTest, DecodeUtf8TakesWellFormedSequencesOnly) {
  const Utf8Row rows[] = {
      {"ASCII", "A", 1, U'A'},
      {"last of two bytes", "\xDF\xBF", 2, 0x7FF},
      {"first of three bytes", "\xE0\xA0\x80", 3, 0x800},
      {"last of three bytes", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"first of four bytes", "\xF0\x90\x80\x80", 4, 0x10000},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"overlong two bytes", "\xC1\xBF", 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"high surrogate", "\xED\xA0\x80", 0, 0},
      {"low surrogate", "\xED\xBF\xBF", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
      {"stray continuation", "\x80", 0, 0},
      {"cut sequence", "\xE2\x82", 0, 0},
      {"bad continuation", "\xE2\x28\xA1", 0, 0},
  };
  for (const Utf8Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A surrogate value, which no well-formed sequence can yield, so a decoder that reports
    // success without writing its result is caught.
    char32_t code_point = 0xDEAD;
    const std::size_t used =
        DecodeUtf8(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size(), &code_point);
    EXPECT_EQ(used, row.used);
    // The length-only function must agree with the decoder on every row, including 0 for malformed
    // bytes.
    EXPECT_EQ(Utf8SequenceLength(row.bytes), row.used);
    if (row.used != 0) {
      EXPECT_EQ(code_point, row.code_point);
      char encoded[4];
      // Encoding the result must give back the bytes it came from. Four bytes is the longest form,
      // and the view takes its length from the encoder's return value, so no terminator is needed.
      EXPECT_EQ(std::string_view(encoded, EncodeUtf8(code_point, encoded)), row.bytes.substr(0, row.used));
    }
  }
}

// The subpart is the longest start that could still have become a well-formed sequence. E2 82
// lacks only its last byte, so both bytes count. After E0 the second byte must be A0 to BF, so E0
// 80 counts 1; ED A0 and F4 90 break similar limits on the second byte. A byte such as FF, which
// can start nothing, still counts 1.
TEST(UtfTest, TheMaximalSubpartOfABadSequenceIsWhatOneReplacementCovers) {
  const struct {
    std::string_view bytes;
    std::size_t used;
  } rows[] = {{"\xE2\x82", 2}, {"\xE0\x80", 1}, {"\xED\xA0", 1}, {"\xF4\x90", 1}, {"\xF0\x9F\x98", 3}, {"\xFF", 1}};
  for (const auto& row : rows) {
    char32_t code_point = 0;
    bool valid = true;
    EXPECT_EQ(DecodeUtf8Subpart(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size(), &code_point,
                                &valid),
              row.used);
    EXPECT_FALSE(valid);
    EXPECT_EQ(code_point, kReplacementCharacter);
  }
}

TEST(UtfTest, Utf16SurrogatesPairOrAreReplaced) {
  WCHAR units[2];
  ASSERT_EQ(EncodeUtf16(0xFFFF, units), 1u);
  EXPECT_EQ(units[0], 0xFFFF);
  // The pair holds the code point less 0x10000 as two ten-bit halves. 0x10000 leaves 0, giving
  // D800 DC00, and 0x10FFFF leaves 0xFFFFF, giving DBFF DFFF.
  ASSERT_EQ(EncodeUtf16(0x10000, units), 2u);
  EXPECT_EQ(units[0], 0xD800);
  EXPECT_EQ(units[1], 0xDC00);
  ASSERT_EQ(EncodeUtf16(0x10FFFF, units), 2u);
  EXPECT_EQ(units[0], 0xDBFF);
  EXPECT_EQ(units[1], 0xDFFF);

  const WCHAR pair[] = {0xD83D, 0xDE00};
  char32_t code_point = 0;
  bool valid = false;
  // 0xD83D contributes 0x3D << 10 = 0xF400 and 0xDE00 contributes 0x200; with 0x10000 added that
  // is 0x1F600.
  EXPECT_EQ(DecodeUtf16(pair, 2, &code_point, &valid), 2u);
  EXPECT_TRUE(valid);
  EXPECT_EQ(code_point, 0x1F600u);
  EXPECT_EQ(DecodeUtf16(pair, 1, &code_point, &valid), 1u);  // the pair cut
  EXPECT_FALSE(valid);
  EXPECT_EQ(code_point, kReplacementCharacter);
  EXPECT_EQ(DecodeUtf16(pair + 1, 1, &code_point, &valid), 1u);  // a lone low half
  EXPECT_FALSE(valid);
  // Only empty input uses 0 units; a malformed unit uses 1.
  EXPECT_EQ(DecodeUtf16(pair, 0, &code_point, &valid), 0u);
}

TEST(UtfTest, TheStringConversionsRoundTripAndRepair) {
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8, and 1, 1, 1 and 2 units in UTF-16.
  const std::u16string wide = u"a\u00E9\u20AC\U0001F600";
  const std::string narrow = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8FromUtf16(wide), narrow);
  EXPECT_EQ(Utf16FromUtf8(narrow), wide);
  // Each bad byte is one U+FFFD; the text around it survives.
  EXPECT_EQ(Utf16FromUtf8("x\xC3(\xFFy"), u"x\uFFFD(\uFFFDy");
  // The string conversion replaces byte by byte, so this cut sequence gives two replacements,
  // although DecodeUtf8Subpart covers the same two bytes with one.
  EXPECT_EQ(Utf16FromUtf8("\xE2\x82"), u"\uFFFD\uFFFD");
  const WCHAR lone[] = {u'x', 0xDC00, u'y', 0xD800};
  // The array has no terminator, so the length is passed. Each lone surrogate becomes the three
  // bytes EF BF BD.
  EXPECT_EQ(Utf8FromUtf16(std::u16string_view(lone, 4)), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  EXPECT_EQ(Utf8FromUtf16(u""), "");
}

}  // namespace
}  // namespace tacitune
