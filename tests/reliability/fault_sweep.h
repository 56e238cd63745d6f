// The fault sweep: a path (a fixed sequence of client calls) is run again
// and again with one resource failure injected, first at the 1st request of
// its kind, then at the 2nd, and so on until a run in which the injection
// never fired. Each run checks that
//   - every call either fails or succeeds with its effects in place (a step's
//     verify runs after every success, its failure check after a failure);
//   - a failure happens only when a fault was injected;
//   - once the injection is off, the same objects finish the path (the
//     steps from the failed one on are run again and must all succeed);
//   - task memory, handles, live objects and the doubles' references are
//     back at their start values once everything is released.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "com/component.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/fault_injection.h"
#include "tests/support/leak_counters.h"
#include "tests/support/silence_client.h"

namespace tacitune::testing {

enum class Fault { kTaskMemory, kNothrowNew, kEvent, kThread, kRegistry };

inline const Fault kAllFaults[] = {Fault::kTaskMemory, Fault::kNothrowNew, Fault::kEvent, Fault::kThread,
                                   Fault::kRegistry};

inline const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kTaskMemory:
      return "TaskMemory";
    case Fault::kNothrowNew:
      return "NothrowNew";
    case Fault::kEvent:
      return "EventCreation";
    case Fault::kThread:
      return "ThreadCreation";
    case Fault::kRegistry:
      return "RegistryCall";
  }
  return "?";
}

// A sweep's parameters: the fault, and the module it runs against.
using SweepParam = std::tuple<Fault, SweepModule>;

inline std::string SweepParamName(const ::testing::TestParamInfo<SweepParam>& info) {
  return std::string(FaultName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

inline auto EachFaultAndModule() {
  return ::testing::Combine(::testing::ValuesIn(kAllFaults), ::testing::ValuesIn(SweepModules()));
}

// The fixture of a sweep: selects the module for the test's duration.
class ModuleSweep : public ::testing::TestWithParam<SweepParam> {
 protected:
  void SetUp() override { SelectedModule::Current().Select(std::get<1>(GetParam())); }
  void TearDown() override { SelectedModule::Current().Clear(); }
  Fault TheFault() const { return std::get<0>(GetParam()); }
};

inline void ArmFault(Fault fault, long nth) {
  switch (fault) {
    case Fault::kTaskMemory:
      TacitunePlatformFailTaskAllocation(nth);
      break;
    case Fault::kNothrowNew:
      FailNthNothrowNew(nth);
      break;
    case Fault::kEvent:
      TacitunePlatformFailEventCreation(nth);
      break;
    case Fault::kThread:
      TacitunePlatformFailThreadCreation(nth);
      break;
    case Fault::kRegistry:
      TacitunePlatformFailRegistryCall(nth);
      break;
  }
}

// A step's checks read the registry themselves; the registry countdown is
// held still while they run, so only the path's own calls count.
class RegistryFaultPause {
 public:
  explicit RegistryFaultPause(Fault fault) : fault_(fault) {
    if (fault_ == Fault::kRegistry) left_ = TacitunePlatformFailRegistryCall(0);
  }
  ~RegistryFaultPause() {
    if (fault_ == Fault::kRegistry) TacitunePlatformFailRegistryCall(left_);
  }
  RegistryFaultPause(const RegistryFaultPause&) = delete;
  RegistryFaultPause& operator=(const RegistryFaultPause&) = delete;

 private:
  Fault fault_;
  LONG left_ = 0;
};

inline void DisarmAllFaults() {
  TacitunePlatformFailTaskAllocation(0);
  FailNthNothrowNew(0);
  TacitunePlatformFailEventCreation(0);
  TacitunePlatformFailThreadCreation(0);
  TacitunePlatformFailRegistryCall(0);
}

inline DWORD TT_STDCALL ProbeThreadBody(LPVOID) { return 0; }

// After a run armed at `nth`: true if the armed failure has not fired yet,
// that is the run asked for fewer than `nth` resources of the kind. The
// platform's countdowns cannot be read, so up to `nth` further requests
// are made: one of them fails exactly when the countdown is still pending.
// Nothrow new counts its calls, which answers directly.
inline bool StillArmed(Fault fault, long nth, long nothrow_calls_before) {
  if (fault == Fault::kNothrowNew) return NothrowNewCalls() - nothrow_calls_before < nth;
  if (fault == Fault::kRegistry) return TacitunePlatformFailRegistryCall(0) > 0;
  for (long i = 0; i < nth; ++i) {
    switch (fault) {
      case Fault::kTaskMemory: {
        void* block = CoTaskMemAlloc(1);
        if (!block) return true;
        CoTaskMemFree(block);
        break;
      }
      case Fault::kEvent: {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!event) return true;
        CloseHandle(event);
        break;
      }
      case Fault::kThread: {
        HANDLE thread = CreateThread(nullptr, 0, &ProbeThreadBody, nullptr, 0, nullptr);
        if (!thread) return true;
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        break;
      }
      case Fault::kRegistry:  // answered above
      case Fault::kNothrowNew:
        break;
    }
  }
  return false;
}

// Failed checks recorded so far in the running test.
inline int FailureCount() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failures = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failures;
  }
  return failures;
}

// The leak counters, with the live objects of the module under test: the
// linked component count, or for a module file whether it can be unloaded.
inline LeakCounters ReadLeakCounters() {
  LeakCounters counters = LeakCounters::Now();
  counters.live_objects = SelectedModule::Current().LiveObjects();
  return counters;
}

inline void ExpectSameCounters(const LeakCounters& start, const LeakCounters& end, long nth) {
  EXPECT_EQ(end.task_blocks, start.task_blocks) << "task memory leaked, fault at " << nth;
  EXPECT_EQ(end.handles, start.handles) << "handles leaked, fault at " << nth;
  EXPECT_EQ(end.live_objects, start.live_objects) << "objects left alive, fault at " << nth;
  EXPECT_EQ(end.registry_keys, start.registry_keys) << "registry keys left open, fault at " << nth;
}

// One client call of a path. `action` makes the call; `verify` checks its
// effects after a success; `check_failure`, when set, checks after a
// failure that nothing was half done (out pointers cleared, state kept).
struct Step {
  const char* name;
  std::function<HRESULT()> action;
  std::function<void()> verify = [] {};
  std::function<void(HRESULT)> check_failure = [](HRESULT) {};
};

// A path's objects for one run; the destructor releases everything.
class SweepPath {
 public:
  virtual ~SweepPath() = default;
  // Builds what the path starts from, unarmed; may use fatal assertions.
  virtual void SetUp() {}
  virtual std::vector<Step>& Steps() = 0;
  // Which step the path goes on from once the injection is off, after a
  // failure at `failed`; `Recover` first puts the objects back where that
  // step can run.
  virtual size_t ResumeAt(size_t failed) { return failed; }
  virtual void Recover(size_t /*failed*/) {}
  // Checks before the objects are released (references held on doubles).
  virtual void CheckBeforeRelease() {}
};

struct SweepTally {
  long injected = 0;  // runs in which the fault fired
  long reported = 0;  // ... and a call reported a failure
  long absorbed = 0;  // ... and every call still succeeded, effects verified
  long lost = 0;      // ... and some check failed
  long clean_runs = 0;
};

// Sweeps `fault` over the path made by `make`, for n = 1, 2, ... until a run
// without an injected failure. `limit` only bounds a runaway sweep.
inline SweepTally SweepFaults(const char* path_name, Fault fault,
                              const std::function<std::unique_ptr<SweepPath>()>& make, long limit = 2000) {
  SweepTally tally;
  for (long nth = 1; nth <= limit; ++nth) {
    SCOPED_TRACE(std::string(path_name) + " with " + FaultName(fault) + " failing at request " + std::to_string(nth));
    const int failures_before = FailureCount();
    const LeakCounters start = ReadLeakCounters();
    bool fired = false;
    bool step_failed = false;
    {
      std::unique_ptr<SweepPath> path = make();
      path->SetUp();
      if (::testing::Test::HasFatalFailure()) return tally;
      std::vector<Step>& steps = path->Steps();

      const long nothrow_before = NothrowNewCalls();
      ArmFault(fault, nth);
      size_t failed_at = steps.size();
      for (size_t i = 0; i < steps.size(); ++i) {
        const HRESULT hr = steps[i].action();
        if (FAILED(hr)) {
          failed_at = i;
          step_failed = true;
          RegistryFaultPause pause(fault);
          steps[i].check_failure(hr);
          break;
        }
        SCOPED_TRACE(std::string("after step ") + steps[i].name);
        RegistryFaultPause pause(fault);
        steps[i].verify();
      }
      fired = !StillArmed(fault, nth, nothrow_before);
      DisarmAllFaults();
      if (step_failed) {
        EXPECT_TRUE(fired) << "step " << steps[failed_at].name << " failed with no fault injected";
      }

      if (step_failed) {
        path->Recover(failed_at);
        for (size_t i = path->ResumeAt(failed_at); i < steps.size(); ++i) {
          SCOPED_TRACE(std::string("again after the fault: ") + steps[i].name);
          const HRESULT hr = steps[i].action();
          EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
          if (FAILED(hr)) break;
          steps[i].verify();
        }
      }
      path->CheckBeforeRelease();
    }
    ExpectSameCounters(start, ReadLeakCounters(), nth);

    const bool broke = FailureCount() > failures_before;
    if (!fired) {
      ++tally.clean_runs;
      if (broke) ++tally.lost;
      break;
    }
    ++tally.injected;
    if (broke) {
      ++tally.lost;
    } else if (step_failed) {
      ++tally.reported;
    } else {
      ++tally.absorbed;
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  EXPECT_EQ(tally.clean_runs, 1) << "the sweep never reached a run without a fault";
  std::printf("[ sweep    ] %s / %s: %ld faults injected, %ld reported as failures, %ld absorbed, %ld lost\n",
              path_name, FaultName(fault), tally.injected, tally.reported, tally.absorbed, tally.lost);
  std::fflush(stdout);
  return tally;
}

}  // namespace tacitune::testing
