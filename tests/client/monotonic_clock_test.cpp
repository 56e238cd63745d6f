#include "client/monotonic_clock.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <time.h>

#include <thread>

#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::client {
namespace {

class MonotonicClockTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.Attach(MonotonicClock::Create()); }
  RefPtr<MonotonicClock> clock_;
};

TEST_F(MonotonicClockTest, CountsCLOCK_MONOTONICIn100NanosecondUnits) {
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  REFERENCE_TIME first = 0;
  ASSERT_EQ(clock_->GetTime(&first), S_OK);
  Sleep(20);
  REFERENCE_TIME second = 0;
  ASSERT_EQ(clock_->GetTime(&second), S_OK);
  const REFERENCE_TIME expected = before.tv_sec * 10'000'000LL + before.tv_nsec / 100;
  EXPECT_GE(first, expected);
  EXPECT_LT(first - expected, 10'000'000) << "within a second of the system clock";
  EXPECT_GE(second - first, 200'000) << "20 ms is 200,000 units";
  EXPECT_EQ(clock_->GetTime(nullptr), E_POINTER);
}

TEST_F(MonotonicClockTest, AnswersItsInterfacesOnly) {
  RefPtr<IReferenceClock> clock;
  EXPECT_EQ(clock_->QueryInterface(IID_IReferenceClock, clock.PutVoid()), S_OK);
  RefPtr<IUnknown> unknown;
  EXPECT_EQ(clock_->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  RefPtr<IPin> pin;
  EXPECT_EQ(clock_->QueryInterface(IID_IPin, pin.PutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(pin);
}

TEST_F(MonotonicClockTest, AdviseTimeSetsTheEventWhenDue) {
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  REFERENCE_TIME now = 0;
  clock_->GetTime(&now);
  DWORD_PTR cookie = 0;
  const REFERENCE_TIME due = now + 1'000'000;
  ASSERT_EQ(clock_->AdviseTime(now, 1'000'000, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // Whenever the event is seen set, the clock read after that look has
  // reached the due time: it is never set early, however slow this thread.
  bool set = false;
  int looks_before_due = 0;
  for (int look = 0; look < 5000 && !set; ++look) {
    set = WaitForSingleObject(event, look == 0 ? 0 : 1) == WAIT_OBJECT_0;
    REFERENCE_TIME after = 0;
    clock_->GetTime(&after);
    if (set) {
      EXPECT_GE(after, due) << "set before it was due";
    } else if (after < due) {
      ++looks_before_due;
    }
  }
  ASSERT_TRUE(set) << "never set";
  RecordProperty("looks_before_due", looks_before_due);
  EXPECT_EQ(clock_->Unadvise(cookie), S_FALSE) << "a fired advice is gone";
  CloseHandle(event);
}

// An advice withdrawn before it is due never fires: a second advice due a
// little later fires, and advices fire in the order they fall due, so by
// then the first would have been set.
TEST_F(MonotonicClockTest, UnadvisedEventsStayUnset) {
  const HANDLE withdrawn = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE kept = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  REFERENCE_TIME now = 0;
  clock_->GetTime(&now);
  DWORD_PTR withdrawn_cookie = 0;
  DWORD_PTR kept_cookie = 0;
  ASSERT_EQ(clock_->AdviseTime(now, 500'000, reinterpret_cast<HEVENT>(withdrawn), &withdrawn_cookie), S_OK);
  ASSERT_EQ(clock_->AdviseTime(now, 600'000, reinterpret_cast<HEVENT>(kept), &kept_cookie), S_OK);
  EXPECT_EQ(clock_->Unadvise(withdrawn_cookie), S_OK);
  ASSERT_EQ(WaitForSingleObject(kept, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(withdrawn, 0), WAIT_TIMEOUT);
  CloseHandle(withdrawn);
  CloseHandle(kept);
}

TEST_F(MonotonicClockTest, AdviceArgumentsAreChecked) {
  DWORD_PTR cookie = 7;
  EXPECT_EQ(clock_->AdviseTime(0, 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(clock_->AdviseTime(0, 0, 1, nullptr), E_POINTER);
  EXPECT_EQ(clock_->AdviseTime(0, -1, 1, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock_->AdvisePeriodic(0, 10, 1, &cookie), E_NOTIMPL);
}

// The tightened slack holds for the thread that asked and for the threads
// it starts afterwards (as the worker a live render starts at Pause), and
// for no other thread.
TEST(TimerSlackTest, TighteningHoldsForTheCallerAndTheThreadsItStartsAfter) {
  const long outside_before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  long caller = -1;
  long started_after = -1;
  bool tightened = false;
  std::thread live([&] {
    tightened = TightenTimerSlack();
    caller = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    std::thread worker([&] { started_after = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); });
    worker.join();
  });
  live.join();
  ASSERT_TRUE(tightened);
  EXPECT_EQ(caller, static_cast<long>(kLiveTimerSlackNs));
  EXPECT_EQ(started_after, static_cast<long>(kLiveTimerSlackNs));
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), outside_before);
  EXPECT_NE(outside_before, static_cast<long>(kLiveTimerSlackNs)) << "the default slack differs from the live one";
}

}  // namespace
}  // namespace tacitune::client
