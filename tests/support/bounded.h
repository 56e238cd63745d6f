// Bounded waits for the tests whose other side is a thread of the code under
// test. A wait that reaches its bound fails with a message. The thread it
// waited for then still uses the test's state (a worker wedged in a wait, a
// client blocked in a call), and a std::async future or a join would block
// in its destructor for good, so the binary ends at once instead, after the
// message is written: ctest reports the failure rather than its own time
// limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace tacitune::testing {

// Each helper reports at its caller's line (the defaults of `file` and
// `line`).

// Reports `what` as a failure and ends the test binary.
[[noreturn]] inline void FailAndEnd(const std::string& what, const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
  ADD_FAILURE_AT(file, line) << what;
  std::fflush(nullptr);
  std::abort();
}

inline std::string WithinText(std::chrono::milliseconds limit) {
  return " within " + std::to_string(limit.count()) + " ms";
}

// Waits for `future` until `deadline`; FailAndEnd with `what` if it is not
// ready by then.
template <typename T, typename Deadline>
void AwaitOrEnd(std::future<T>& future, Deadline deadline, const std::string& what, const char* file = __builtin_FILE(),
                int line = __builtin_LINE()) {
  if (future.wait_until(deadline) != std::future_status::ready) FailAndEnd(what, file, line);
}

// Runs `call` on a thread of its own and gives its result; one that does
// not return within `limit` ends the binary, naming `what`.
template <typename Call>
auto WithinBound(const std::string& what, std::chrono::milliseconds limit, Call call,
                 const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  auto result = std::async(std::launch::async, std::move(call));
  AwaitOrEnd(result, std::chrono::steady_clock::now() + limit, what + " did not return" + WithinText(limit), file,
             line);
  return result.get();
}

// Waits for every future until one shared deadline, `limit` from now; the
// first that is not ready by then ends the binary, naming `what` and its
// index.
template <typename T>
void AwaitEvery(std::vector<std::future<T>>& futures, std::chrono::milliseconds limit, const std::string& what,
                const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (size_t i = 0; i < futures.size(); ++i) {
    AwaitOrEnd(futures[i], deadline, what + " " + std::to_string(i) + " did not finish" + WithinText(limit), file,
               line);
  }
}

}  // namespace tacitune::testing
