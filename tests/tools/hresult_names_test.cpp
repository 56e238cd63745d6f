/*
 * Checks the text that HresultName, DescribeHresult and DescribeMerit give for status codes and
 * merit values. Fixed examples pin the exact wording, and one test reads the platform's error
 * header as plain text, picks the declarations out with regular expressions and looks each value
 * up. That test takes the header's path from the TACITUNE_ERRORS_HEADER macro, so the build must
 * define it as a path readable when the test runs.
 */
#include "tools/hresult_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/errors.h"
#include "tools/merit_names.h"

namespace tacitune::host {
namespace {

TEST(HresultNamesTest, DescribesByNameAndValue) {
  EXPECT_EQ(DescribeHresult(E_ACCESSDENIED), "E_ACCESSDENIED (0x80070005)");
  EXPECT_EQ(DescribeHresult(S_OK), "S_OK (0x00000000)");
  EXPECT_EQ(DescribeHresult(VFW_E_NO_ALLOCATOR), "VFW_E_NO_ALLOCATOR (0x8004020A)");
  EXPECT_EQ(DescribeHresult(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG (0x80040154)");
  EXPECT_EQ(DescribeHresult(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), "HRESULT_FROM_WIN32(ERROR_DISK_FULL) (0x80070070)");
  // A value without a name is described by its hex digits alone, and its name is the empty string.
  // The header test below relies on empty meaning "not in the table".
  EXPECT_EQ(DescribeHresult(static_cast<HRESULT>(0x80049999u)), "0x80049999");
  EXPECT_EQ(HresultName(static_cast<HRESULT>(0x80049999u)), "");
}

TEST(HresultNamesTest, CodesThatAreAlsoWrappedWin32ErrorsKeepTheirComNames) {
  // HRESULT_FROM_WIN32 puts the Win32 code under 0x8007, so ERROR_ACCESS_DENIED, 5, becomes
  // 0x80070005, the very value of E_ACCESSDENIED. The number cannot tell which spelling was used,
  // so the COM name wins where there is one.
  EXPECT_EQ(HresultName(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), "E_ACCESSDENIED");
  EXPECT_EQ(HresultName(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY)), "E_OUTOFMEMORY");
  EXPECT_EQ(HresultName(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)), "E_INVALIDARG");
  EXPECT_EQ(HresultName(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)");
}

// Every HRESULT and Win32 error code declared for the platform has a name,
// so a code added there without one is caught here.
TEST(HresultNamesTest, EveryDeclaredCodeHasItsName) {
  std::ifstream header(TACITUNE_ERRORS_HEADER);
  ASSERT_TRUE(header) << TACITUNE_ERRORS_HEADER;
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  // Group 1 is the name. The value lands in group 2 when written as MakeHresult(0x...u) and in
  // group 3 when written as a plain decimal, never in both.
  const std::regex hresult(R"(constexpr\s+HRESULT\s+(\w+)\s*=\s*(?:MakeHresult\(\s*(0x[0-9A-Fa-f]+)u\s*\)|(\d+))\s*;)");
  const std::regex win32(R"(constexpr\s+LONG\s+(ERROR_\w+)\s*=\s*(\d+)\s*;)");
  int hresults_seen = 0;
  int win32_seen = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), hresult); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::string value = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    // Base 0 lets stoul take both the 0x form and the decimal form. Parsing as unsigned first
    // matters because failure codes have the top bit set.
    const auto code = static_cast<HRESULT>(std::stoul(value, nullptr, 0));
    const std::string got = HresultName(code);
    // Two names for one value are allowed; the table gives the first.
    EXPECT_FALSE(got.empty()) << name;
    ++hresults_seen;
  }
  for (auto it = std::sregex_iterator(source.begin(), source.end(), win32); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    // Zero wraps to S_OK rather than to a failure code, so there is no wrapped name to look for.
    if (name == "ERROR_SUCCESS") continue;
    const auto code = HRESULT_FROM_WIN32(static_cast<std::uint32_t>(std::stoul((*it)[2])));
    const std::string got = HresultName(code);
    EXPECT_FALSE(got.empty()) << name;
    // Only a wrapped name can be compared with the declared one. ERROR_ACCESS_DENIED, for
    // instance, comes back as E_ACCESSDENIED and needs only to be non-empty.
    if (got.rfind("HRESULT_FROM_WIN32(", 0) == 0) {
      EXPECT_EQ(got, "HRESULT_FROM_WIN32(" + name + ")");
    }
    ++win32_seen;
  }
  // Each pattern must find its own declarations, or its half checks nothing.
  EXPECT_GT(hresults_seen, 0) << "the header's HRESULT declarations were not recognised";
  EXPECT_GT(win32_seen, 0) << "the header's Win32 error declarations were not recognised";
}

TEST(MeritNamesTest, NamesThePlatformConstants) {
  EXPECT_EQ(DescribeMerit(0x00200000), "0x00200000 (MERIT_DO_NOT_USE)");
  EXPECT_EQ(DescribeMerit(0x00400000), "0x00400000 (MERIT_UNLIKELY)");
  EXPECT_EQ(DescribeMerit(0x00600000), "0x00600000 (MERIT_NORMAL)");
  EXPECT_EQ(DescribeMerit(0x00800000), "0x00800000 (MERIT_PREFERRED)");
  // A value a little above a constant is shown as that constant plus an offset, while 0x00000001,
  // below the constants tested here, gets no name.
  EXPECT_EQ(DescribeMerit(0x00600010), "0x00600010 (MERIT_NORMAL + 0x10)");
  EXPECT_EQ(DescribeMerit(0x00100050), "0x00100050 (MERIT_HW_COMPRESSOR)");
  EXPECT_EQ(DescribeMerit(0x00000001), "0x00000001");
}

}  // namespace
}  // namespace tacitune::host
