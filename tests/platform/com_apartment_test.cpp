/*
 * Checks how CoInitialize, CoInitializeEx and CoUninitialize count on one thread, read back
 * through TacitunePlatformComInitDepth. The test bodies run through OnFreshThread, because depth
 * and apartment kind belong to the thread and would otherwise carry over between tests. A call
 * that returns S_OK or S_FALSE needs its own CoUninitialize; a refused one needs none.
 */
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace {

// Each case runs on a fresh thread, so the depth starts at 0.
template <typename Body>
void OnFreshThread(Body body) {
  // The explicit policy forces a new thread: a deferred task would run on the caller's, with its
  // depth, and wait_for would not report ready.
  auto done = std::async(std::launch::async, body);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  done.get();
}

TEST(ComApartmentTest, NestedCallsOfOneKindAreCountedAndBalanced) {
  OnFreshThread([] {
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE) << "CoInitialize is apartment-threaded";
    EXPECT_EQ(TacitunePlatformComInitDepth(), 3);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 1);
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "the kind is free again";
    CoUninitialize();
  });
}

TEST(ComApartmentTest, OtherKindFailsAndIsNotCounted) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    EXPECT_EQ(TacitunePlatformComInitDepth(), 1);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // Two calls balance the S_OK and the S_FALSE; the refused CoInitialize gets none.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
  });
}

TEST(ComApartmentTest, UninitialiseWithoutInitialiseDoesNothing) {
  OnFreshThread([] {
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the stray call left no debt";
    CoUninitialize();
  });
}

TEST(ComApartmentTest, DepthIsPerThreadAndReservedMustBeNull) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Runs while the outer thread's depth is 1, so a process-wide counter would show here.
    OnFreshThread([] { EXPECT_EQ(TacitunePlatformComInitDepth(), 0); });
    int reserved = 0;
    EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    EXPECT_EQ(TacitunePlatformComInitDepth(), 1);
    CoUninitialize();
  });
}

}  // namespace
