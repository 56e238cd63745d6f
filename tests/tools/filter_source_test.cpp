// Releasing a filter made from a module file: the host asks the module's
// DllCanUnloadNow afterwards and reports a module that still has something
// alive, here a module double whose answer the test chooses.
#include "tools/filter_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/platform.h"

namespace tacitune::host {
namespace {

// The double's one class.
constexpr CLSID kServedClass{0x7a1e3c55, 0x2b9d, 0x4f60, {0x8e, 0x1a, 0x5c, 0x0d, 0x9b, 0x3f, 0x7a, 0x21}};

TEST(FilterSourceTest, ReleaseReportsAModuleThatCannotUnload) {
  struct Row {
    const char* answer;  // what the double's DllCanUnloadNow gives
    bool released;
    const char* says;
  };
  const Row rows[] = {
      {"S_OK", true, ""},
      {"S_FALSE", false, "still has live objects or locks after every release (DllCanUnloadNow: S_FALSE"},
      {"E_FAIL", false, "(DllCanUnloadNow: E_FAIL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    Result<CreatedFilter> made = CreateFilter(kServedClass, UNLOAD_ANSWER_MODULE, Fallback::kNone, true);
    ASSERT_TRUE(made) << made.Error().message;
    CreatedFilter created = made.Take();
    ASSERT_TRUE(created.filter);
    EXPECT_FALSE(created.activated);
    ::setenv("TACITUNE_TEST_CAN_UNLOAD", row.answer, 1);
    const Result<void> released = ReleaseFilter(&created);
    ::unsetenv("TACITUNE_TEST_CAN_UNLOAD");
    EXPECT_EQ(released.Ok(), row.released);
    const std::string error = released ? std::string() : released.Error().message;
    if (row.released) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(row.says), std::string::npos) << error;
      EXPECT_NE(error.find("unload_answer_module"), std::string::npos) << "names the module: " << error;
    }
    EXPECT_FALSE(created.filter);
    EXPECT_FALSE(created.module) << "the module is freed either way";
  }
}

TEST(FilterSourceTest, AModuleThatCannotBeLoadedFailsWithItsCodeAndPath) {
  const std::string missing = ::testing::TempDir() + "no_such_module.so";
  const Result<CreatedFilter> made = CreateFilter(kServedClass, missing, Fallback::kModuleBesideTool, true);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.Error().code, CO_E_DLLNOTFOUND) << "a module file is never a reason to fall back";
  EXPECT_NE(made.Error().message.find("no_such_module.so"), std::string::npos) << made.Error().message;
  // A class the module does not serve: the module's own answer, with both named.
  constexpr CLSID kUnservedClass{0x1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  const Result<CreatedFilter> other = CreateFilter(kUnservedClass, UNLOAD_ANSWER_MODULE, Fallback::kNone, true);
  ASSERT_FALSE(other);
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(other.Error().code)));
  EXPECT_NE(other.Error().message.find("cannot create {00000001-"), std::string::npos) << other.Error().message;
  EXPECT_NE(other.Error().message.find("unload_answer_module"), std::string::npos) << other.Error().message;
}

}  // namespace
}  // namespace tacitune::host
