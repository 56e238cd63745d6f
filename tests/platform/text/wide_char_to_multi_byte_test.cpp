// WideCharToMultiByte over the code pages that are UTF-8 here, its flag,
// and wsprintfA's %ls, which converts as WideCharToMultiByte(CP_ACP) does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// Makes failures readable where the bytes would not print well: C3 A9 becomes "C3 A9 ". The loop
// variable is unsigned because a negative char would be widened to int and print as FFFFFFC3.
// `digits` holds two digits, the space and the terminator.
std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[4];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", c);
    out += digits;
  }
  return out;
}

// Shared by the conversion test and the wsprintfA test at the end, so a new row must suit both: no
// embedded NUL, and no more than 16 bytes of output for the strict buffer.
struct Case {
  const char* name;
  std::u16string input;
  std::string converted;  // without WC_ERR_INVALID_CHARS
  bool valid;             // whether WC_ERR_INVALID_CHARS lets it through
};

// A \x escape takes every hex digit that follows it, so the "b" after \xD83C stands in a literal
// of its own. Each unpaired surrogate becomes one U+FFFD, the bytes EF BF BD, so the reversed pair
// gives six bytes.
const Case kCases[] = {
    {"ascii", u"CLSID\\{x}", "CLSID\\{x}", true},
    {"two bytes", u"caf\u00E9", "caf\xC3\xA9", true},
    {"three bytes", u"\u20AC", "\xE2\x82\xAC", true},
    {"surrogate pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5", true},
    {"lone high surrogate",
     std::u16string(u"a\xD83C"
                    u"b"),
     "a\xEF\xBF\xBD"
     "b",
     false},
    {"lone low surrogate", std::u16string(u"\xDFB5"), "\xEF\xBF\xBD", false},
    {"reversed pair", std::u16string(u"\xDFB5\xD83C"), "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    {"high surrogate at the end", std::u16string(u"z\xD83C"), "z\xEF\xBF\xBD", false},
};

TEST(WideCharToMultiByteTest, ConvertsAndFollowsTheErrorFlag) {
  for (UINT code_page : {CP_UTF8, CP_ACP, CP_OEMCP, CP_THREAD_ACP}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " in code page " + std::to_string(code_page));
      const int length = static_cast<int>(c.input.size());
      EXPECT_EQ(WideCharToMultiByte(code_page, 0, c.input.data(), length, nullptr, 0, nullptr, nullptr),
                static_cast<int>(c.converted.size()));
      // Two spare bytes leave room to check that the one after the text is untouched.
      std::string out(c.converted.size() + 2, '#');
      ASSERT_EQ(WideCharToMultiByte(code_page, 0, c.input.data(), length, out.data(), static_cast<int>(out.size()),
                                    nullptr, nullptr),
                static_cast<int>(c.converted.size()));
      EXPECT_EQ(Hex(out.substr(0, c.converted.size())), Hex(c.converted));
      EXPECT_EQ(out[c.converted.size()], '#') << "no terminator is added to an explicit length";

      // The longest result in the table has 9 bytes, so 16 are enough and a failure here cannot
      // come from a short buffer.
      std::string strict(16, '#');
      SetLastError(0);
      const int written = WideCharToMultiByte(code_page, WC_ERR_INVALID_CHARS, c.input.data(), length, strict.data(),
                                              16, nullptr, nullptr);
      if (c.valid) {
        // For valid input the strict flag changes nothing: the count is the same as without it.
        EXPECT_EQ(written, static_cast<int>(c.converted.size()));
      } else {
        EXPECT_EQ(written, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        EXPECT_EQ(strict[0], '#') << "nothing written";
      }
    }
  }
}

TEST(WideCharToMultiByteTest, MinusOneCountsTheTerminatorAndShortBuffersWriteNothing) {
  // Three letters, two bytes for the last character and the terminator make 6.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"caf\u00E9", -1, nullptr, 0, nullptr, nullptr), 6);
  char out[6] = {'#', '#', '#', '#', '#', '#'};
  SetLastError(0);
  // Five bytes would hold the text but not its terminator, and the call fails as a whole instead
  // of cutting it.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"caf\u00E9", -1, out, 5, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(out[0], '#');
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"caf\u00E9", -1, out, 6, nullptr, nullptr), 6);
  EXPECT_STREQ(out, "caf\xC3\xA9");
}

TEST(WideCharToMultiByteTest, RejectsBadParametersAndFlags) {
  char out[8];
  // Passed by address in one row below, where the pointer itself is the reason for the refusal.
  BOOL used_default = FALSE;
  struct Refusal {
    const char* name;
    UINT code_page;
    DWORD flags;
    const WCHAR* input;
    int input_length;
    char* output;
    int output_size;
    const char* default_char;
    BOOL* used_default;
    LONG error;
  };
  // Each row differs from a valid call in one argument. A refused flag has its own error code,
  // ERROR_INVALID_FLAGS; the other rows expect ERROR_INVALID_PARAMETER.
  const Refusal refusals[] = {
      {"unknown code page", 1252, 0, u"a", 1, out, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"null input", CP_ACP, 0, nullptr, 1, out, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"zero input length", CP_ACP, 0, u"a", 0, out, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"input length below -1", CP_ACP, 0, u"a", -2, out, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"negative output size", CP_ACP, 0, u"a", 1, out, -1, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"null output with a size", CP_ACP, 0, u"a", 1, nullptr, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"a default character", CP_UTF8, 0, u"a", 1, out, 8, "?", nullptr, ERROR_INVALID_PARAMETER},
      {"a used-default flag", CP_ACP, 0, u"a", 1, out, 8, nullptr, &used_default, ERROR_INVALID_PARAMETER},
      {"WC_DEFAULTCHAR", CP_UTF8, WC_DEFAULTCHAR, u"a", 1, out, 8, nullptr, nullptr, ERROR_INVALID_FLAGS},
      {"WC_NO_BEST_FIT_CHARS", CP_ACP, WC_NO_BEST_FIT_CHARS, u"a", 1, out, 8, nullptr, nullptr, ERROR_INVALID_FLAGS},
      {"WC_COMPOSITECHECK", CP_ACP, WC_COMPOSITECHECK, u"a", 1, out, 8, nullptr, nullptr, ERROR_INVALID_FLAGS},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, since most rows expect the same code and the one from the row before
    // would pass for it.
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(r.code_page, r.flags, r.input, r.input_length, r.output, r.output_size,
                                  r.default_char, r.used_default),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(r.error));
  }
}

// %ls (and %S) write what WideCharToMultiByte(CP_ACP, 0) writes, invalid
// input included; a precision counts UTF-16 units, as an explicit length.
TEST(WsprintfTest, WideTextConvertsAsWideCharToMultiByteDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char converted[64] = {};
    // With -1 the count includes the terminator, which wsprintfA leaves out of its own count;
    // hence length - 1 below.
    const int length = WideCharToMultiByte(CP_ACP, 0, c.input.c_str(), -1, converted, 64, nullptr, nullptr);
    ASSERT_GT(length, 0);
    char formatted[1024];
    EXPECT_EQ(wsprintfA(formatted, "%ls", c.input.c_str()), length - 1);
    // Both buffers are read up to their first NUL, which works because no case has one inside its
    // text.
    EXPECT_EQ(Hex(formatted), Hex(converted));
    EXPECT_EQ(wsprintfA(formatted, "%S", c.input.c_str()), length - 1);
    EXPECT_EQ(Hex(formatted), Hex(converted));

    // Tries each possible cut. For the surrogate pair, one unit leaves a lone high surrogate and
    // gives the three bytes EF BF BD, while two units give the whole four-byte character. The loop
    // starts at 1 because WideCharToMultiByte refuses a length of 0.
    for (int units = 1; units <= static_cast<int>(c.input.size()); ++units) {
      const int cut = WideCharToMultiByte(CP_ACP, 0, c.input.c_str(), units, converted, 64, nullptr, nullptr);
      ASSERT_GT(cut, 0);
      const std::string format = "%." + std::to_string(units) + "ls";  // wsprintfA takes no '*'
      EXPECT_EQ(wsprintfA(formatted, format.c_str(), c.input.c_str()), cut) << units << " units";
      // An explicit length adds no terminator, so bytes of the earlier, longer conversion may
      // still follow in `converted`; the string is therefore built from the count.
      EXPECT_EQ(Hex(formatted), Hex(std::string(converted, static_cast<std::size_t>(cut)))) << units << " units";
    }
  }
}

}  // namespace
