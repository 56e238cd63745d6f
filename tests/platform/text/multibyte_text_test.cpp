/*
 * Checks MultiByteToWideChar from UTF-8 to UTF-16: exact units and counts for well-formed text,
 * replacement or failure for malformed bytes, and the error code of refused calls. Successful
 * conversions are mostly made twice, first with a null buffer to get the size and then into a real
 * one, and both answers must agree. Tests that read the last error set it to 0 before the call, so
 * that a code left by an earlier call cannot pass for the expected one. A '#' placed in a buffer
 * beforehand shows which units were left alone.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

struct ValidCase {
  // Becomes part of the generated test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  UINT code_page;
  std::string input;  // converted with its explicit length
  std::u16string expected;
};

class ValidConversionTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidConversionTest, ConvertsAndCountsExactly) {
  const ValidCase& c = GetParam();
  const int length = static_cast<int>(c.input.size());
  // A null output with size 0 asks for the number of units needed and writes nothing.
  EXPECT_EQ(MultiByteToWideChar(c.code_page, 0, c.input.data(), length, nullptr, 0),
            static_cast<int>(c.expected.size()));
  // The four spare units make room for the check after the text; with an exact fit there would be
  // no unit left to look at.
  std::u16string out(c.expected.size() + 4, u'#');
  ASSERT_EQ(MultiByteToWideChar(c.code_page, 0, c.input.data(), length, out.data(), static_cast<int>(out.size())),
            static_cast<int>(c.expected.size()));
  EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
  EXPECT_EQ(out[c.expected.size()], u'#') << "no terminator is added to an explicit length";
}

// Counts are in UTF-16 units, not bytes or characters: F0 9F 8E B5 is four bytes and one character
// but two units. The embedded NUL case gives both strings their length, as a bare literal would
// end at the NUL.
INSTANTIATE_TEST_SUITE_P(Texts, ValidConversionTest,
                         ::testing::Values(ValidCase{"Ascii", CP_ACP, "Tacitune", u"Tacitune"},
                                           ValidCase{"TwoByte", CP_UTF8, "caf\xC3\xA9", u"caf\u00E9"},
                                           ValidCase{"ThreeByte", CP_ACP, "\xE2\x82\xAC 5", u"\u20AC 5"},
                                           ValidCase{"Supplementary", CP_UTF8, "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
                                           ValidCase{"LargestCodePoint", CP_UTF8, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                                           ValidCase{"EmbeddedNul", CP_ACP, std::string("a\0b", 3),
                                                     std::u16string(u"a\0b", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultiByteToWideCharTest, MinusOneConvertsAndCountsTheTerminator) {
  const char* path = "C:\\tacitune.ax";
  // The path has 14 characters and the terminator makes 15, so the buffer below fits exactly.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0), 15);
  WCHAR out[15];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, path, -1, out, 15), 15);
  EXPECT_EQ(std::u16string(out), u"C:\\tacitune.ax");
}

// Invalid input: with MB_ERR_INVALID_CHARS the call fails; without it each
// maximal invalid subpart (the longest start of a well-formed sequence, or
// one byte) becomes one U+FFFD and the call succeeds, on every code page
// that is UTF-8 here.
TEST(MultiByteToWideCharTest, InvalidSequencesFollowTheErrorFlag) {
  struct Case {
    const char* input;
    std::u16string replaced;
  };
  // How many U+FFFD appear depends on how far the bytes could still begin a valid character. E0
  // must be followed by A0 to BF, so in E0 80 AF each byte is replaced alone, giving three. F0 9F
  // 8E is a valid start that was merely cut, so it gives one.
  const Case cases[] = {
      {"\x80", u"\uFFFD"},                                // lone continuation byte
      {"a\xC3", u"a\uFFFD"},                              // cut two-byte sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/': C0 never starts one
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", u"\uFFFD"},                                // never valid
      {"\xE2\x28\xA1", u"\uFFFD(\uFFFD"},                 // bad continuation
      {"\xF0\x9F\x8E", u"\uFFFD"},                        // a four-byte start, cut: one subpart
      {"\xF0\x9F\x8Ex\xC3\xA9", u"\uFFFDx\u00E9"},        // and the text goes on after it
  };
  for (UINT code_page : {CP_UTF8, CP_ACP, CP_OEMCP, CP_THREAD_ACP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.input)) + " in code page " + std::to_string(code_page));
      const int length = static_cast<int>(std::strlen(c.input));
      // Declared inside the loop because the conversions further down overwrite the '#', and each
      // case needs it back. Only the first unit is marked; the rest are zero.
      WCHAR out[8] = {u'#'};
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, c.input, -1, out, 8), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
      // Asking only for the size fails as well, so a caller learns of bad input before it
      // allocates.
      EXPECT_EQ(MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, c.input, -1, nullptr, 0), 0);
      EXPECT_EQ(out[0], u'#');

      // The explicit length leaves the terminator out, so the count equals the length of the
      // replaced text.
      EXPECT_EQ(MultiByteToWideChar(code_page, 0, c.input, length, nullptr, 0), static_cast<int>(c.replaced.size()));
      ASSERT_EQ(MultiByteToWideChar(code_page, 0, c.input, length, out, 8), static_cast<int>(c.replaced.size()));
      EXPECT_EQ(std::u16string(out, c.replaced.size()), c.replaced);
    }
  }
}

// As for CP_UTF8 on the platform, the only flag is MB_ERR_INVALID_CHARS;
// MB_PRECOMPOSED, although documented as the default elsewhere, fails.
TEST(MultiByteToWideCharTest, OtherFlagsAreRefused) {
  WCHAR out[4];
  // Joining a refused flag to MB_ERR_INVALID_CHARS does not make it pass.
  for (DWORD flags : {MB_PRECOMPOSED, MB_COMPOSITE, MB_USEGLYPHCHARS, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, 0x100u}) {
    for (UINT code_page : {CP_UTF8, CP_ACP}) {
      SCOPED_TRACE(std::to_string(flags) + " in code page " + std::to_string(code_page));
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(code_page, flags, "a", -1, out, 4), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    }
  }
  // The one accepted flag still works by itself: two letters and the terminator give 3.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "ok", -1, out, 4), 3);
}

TEST(MultiByteToWideCharTest, ShortBufferFailsAndWritesNothing) {
  WCHAR out[4] = {u'#', u'#', u'#', u'#'};
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0) << "the terminator needs a fifth unit";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Four units would have fitted, but the call does not leave a partial result.
  EXPECT_EQ(out[0], u'#');
  // A surrogate pair needs both units.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x8E\xB5", 4, out, 1), 0);
  // The size may be exact: the four bytes become one pair, and no terminator is added to an
  // explicit length.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x8E\xB5", 4, out, 2), 2);
}

TEST(MultiByteToWideCharTest, RejectsBadParameters) {
  WCHAR out[4];
  // Each row has one bad argument among valid ones, so a failure points to that argument. A null
  // output is refused here only because its size is 4; with size 0 it would be a size query.
  struct Case {
    const char* name;
    UINT code_page;
    const char* input;
    int input_length;
    WCHAR* output;
    int output_length;
  } cases[] = {
      {"unknown code page", 1252, "a", 1, out, 4},       {"null input", CP_ACP, nullptr, 1, out, 4},
      {"zero input length", CP_ACP, "a", 0, out, 4},     {"input length below -1", CP_ACP, "a", -2, out, 4},
      {"negative output size", CP_ACP, "a", 1, out, -1}, {"null output with a size", CP_ACP, "a", 1, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.code_page, 0, c.input, c.input_length, c.output, c.output_length), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

}  // namespace
