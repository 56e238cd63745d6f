// The test binaries' nothrow-new fault injection, which the out-of-memory
// tests of every directory rely on.
#include <gtest/gtest.h>

#include <new>

#include "tests/support/fault_injection.h"

namespace tacitune::testing {
namespace {

// Direct calls to the allocation functions, which the compiler may not
// elide as it may a new-expression.
void* Allocate() { return ::operator new(16, std::nothrow); }
void* AllocateArray() { return ::operator new[](16, std::nothrow); }

TEST(NothrowNewInjection, FailsExactlyTheNthCallOnce) {
  const long calls_before = NothrowNewCalls();
  ScopedNothrowNewFailure fail_third(3);
  void* first = Allocate();
  void* second = AllocateArray();
  void* third = Allocate();
  void* fourth = AllocateArray();
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr) << "the injection fires once";
  EXPECT_EQ(NothrowNewCalls() - calls_before, 4);
  ::operator delete(first);
  ::operator delete[](second);
  ::operator delete[](fourth);
}

TEST(NothrowNewInjection, ZeroTurnsItOffAndTheScopeDisarms) {
  {
    ScopedNothrowNewFailure fail_next(1);
    FailNthNothrowNew(0);
    void* block = Allocate();
    EXPECT_NE(block, nullptr);
    ::operator delete(block);
    FailNthNothrowNew(2);
  }
  for (int i = 0; i < 3; ++i) {
    void* block = Allocate();
    EXPECT_NE(block, nullptr) << i;
    ::operator delete(block);
  }
}

// Escapes the result, so the new-expression below cannot be elided.
int* volatile g_escaped = nullptr;

TEST(NothrowNewInjection, ReachesNewExpressions) {
  {
    ScopedNothrowNewFailure fail_next(1);
    g_escaped = new (std::nothrow) int(7);
  }
  EXPECT_EQ(g_escaped, nullptr);
  g_escaped = new (std::nothrow) int(7);
  ASSERT_NE(g_escaped, nullptr);
  EXPECT_EQ(*g_escaped, 7);
  delete g_escaped;
}

}  // namespace
}  // namespace tacitune::testing
