// OutOfMemoryAs: the body's own answer passes through; a std::bad_alloc
// becomes the failure code; nothing else is caught.
#include "kit/out_of_memory.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/platform.h"

namespace tacitune {
namespace {

TEST(OutOfMemoryAsTest, AnswersWhatTheBodyAnswers) {
  EXPECT_EQ(OutOfMemoryAs(E_OUTOFMEMORY, [] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(OutOfMemoryAs(E_OUTOFMEMORY, [] { return E_INVALIDARG; }), E_INVALIDARG);
}

TEST(OutOfMemoryAsTest, AnAllocationThatThrowsBecomesTheFailureCode) {
  EXPECT_EQ(OutOfMemoryAs(E_OUTOFMEMORY, []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(OutOfMemoryAs(ERROR_NOT_ENOUGH_MEMORY, []() -> LONG { throw std::bad_array_new_length(); }),
            ERROR_NOT_ENOUGH_MEMORY);
}

TEST(OutOfMemoryAsDeathTest, AnyOtherExceptionIsNotSwallowed) {
  EXPECT_DEATH(OutOfMemoryAs(S_OK, []() -> HRESULT { throw std::runtime_error("not memory"); }), "");
}

}  // namespace
}  // namespace tacitune
