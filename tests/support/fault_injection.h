// Fault injection for `new (std::nothrow)`: the test binaries replace the
// global nothrow operator new and operator new[] so that a test can make
// the nth allocation from now fail.
//
// The counter is process-wide and counts every thread's nothrow allocations
// (system code allocates with nothrow new only). Throwing `new` is never
// affected.
#pragma once

namespace tacitune::testing {

// The nth nothrow allocation from now (1 = the next one) returns null;
// 0 turns the injection off. The injection fires once.
void FailNthNothrowNew(long nth);

// Nothrow allocations seen since the process started, failed ones included.
// Lets a test count the allocations of an operation before sweeping them.
long NothrowNewCalls();

// Arms the injection for a scope and turns it off at the end.
class ScopedNothrowNewFailure {
 public:
  explicit ScopedNothrowNewFailure(long nth) { FailNthNothrowNew(nth); }
  ~ScopedNothrowNewFailure() { FailNthNothrowNew(0); }
  ScopedNothrowNewFailure(const ScopedNothrowNewFailure&) = delete;
  ScopedNothrowNewFailure& operator=(const ScopedNothrowNewFailure&) = delete;
};

}  // namespace tacitune::testing
