/*
 * Exercises PointerList, an ordered list of untyped pointers whose elements are reached through
 * positions, with null standing for no position. The tests build small lists from three fixed
 * addresses and compare the whole contents after each change by walking the list through Values.
 * Two of them use ScopedNothrowNewFailure to make an allocation fail, checking what the list holds
 * afterwards and whether it still accepts appends.
 */
#include "framework/pointer_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fault_injection.h"

namespace tacitune::testing {
namespace {

int a_value, b_value, c_value;
void* const A = &a_value;
void* const B = &b_value;
void* const C = &c_value;

std::vector<void*> Values(const PointerList& list) {
  std::vector<void*> values;
  // NextValue returns the value at the position and moves the position on, leaving it null after
  // the last element, which ends the loop; an empty list starts at null.
  PointerList::Position position = list.FirstPosition();
  while (position) values.push_back(list.NextValue(position));
  return values;
}

TEST(PointerListTest, AppendKeepsOrderAndFindReturnsTheFirstMatch) {
  PointerList list;
  EXPECT_EQ(list.FirstPosition(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  PointerList::Position first = list.Append(A);
  ASSERT_NE(first, nullptr);
  list.Append(B);
  PointerList::Position third = list.Append(A);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(Values(list), (std::vector<void*>{A, B, A}));
  EXPECT_EQ(list.Find(A), first);
  // Equal values still occupy separate positions, so the second A is reachable only through the
  // position Append returned.
  EXPECT_NE(list.Find(A), third);
  EXPECT_EQ(list.Find(C), nullptr);
  EXPECT_EQ(list.ValueAt(third), A);
  EXPECT_EQ(list.ValueAt(nullptr), nullptr);
  // A named variable is needed because NextValue updates the position it is given.
  PointerList::Position none = nullptr;
  EXPECT_EQ(list.NextValue(none), nullptr);
}

TEST(PointerListTest, AppendAllCopiesInOrderAndClearEmpties) {
  PointerList source;
  source.Append(A);
  source.Append(B);
  source.Append(A);
  PointerList copy;
  EXPECT_TRUE(copy.AppendAll(source));
  EXPECT_EQ(Values(copy), (std::vector<void*>{A, B, A}));
  PointerList empty;
  EXPECT_TRUE(copy.AppendAll(empty));
  EXPECT_EQ(copy.Count(), 3);
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(copy.FirstPosition(), nullptr);
  copy.Append(C);  // usable after Clear
  EXPECT_EQ(Values(copy), (std::vector<void*>{C}));
}

TEST(PointerListTest, FailedAppendLeavesTheListAsItWas) {
  PointerList list;
  list.Append(A);
  {
    ScopedNothrowNewFailure fail(1);
    EXPECT_EQ(list.Append(B), nullptr);
  }
  EXPECT_EQ(Values(list), (std::vector<void*>{A}));
  list.Append(C);
  EXPECT_EQ(Values(list), (std::vector<void*>{A, C}));
}

TEST(PointerListTest, AppendAllStopsAtTheFirstFailureKeepingWhatItAppended) {
  PointerList source;
  source.Append(A);
  source.Append(B);
  source.Append(C);
  PointerList copy;
  {
    // The second allocation fails: A is copied, B is not, and C is never tried.
    ScopedNothrowNewFailure fail(2);
    EXPECT_FALSE(copy.AppendAll(source));
  }
  EXPECT_EQ(Values(copy), (std::vector<void*>{A}));
}

TEST(PointerListTest, RemoveRelinksItsNeighbours) {
  PointerList list;
  PointerList::Position a = list.Append(A);
  PointerList::Position b = list.Append(B);
  PointerList::Position c = list.Append(C);
  EXPECT_EQ(list.Remove(b), B);
  EXPECT_EQ(Values(list), (std::vector<void*>{A, C}));
  EXPECT_EQ(list.Remove(c), C);
  // With C, the tail, gone, this append must attach behind A.
  list.Append(B);  // the last link was repaired
  EXPECT_EQ(Values(list), (std::vector<void*>{A, B}));
  EXPECT_EQ(list.Remove(a), A);
  EXPECT_EQ(Values(list), (std::vector<void*>{B}));
  EXPECT_EQ(list.Remove(nullptr), nullptr);
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace tacitune::testing
