// What one check found: it passed, it failed (with the value the rule asks
// for and the one seen), or it could not run (with why).
#pragma once

#include <string>
#include <utility>

namespace tacitune::host::check {

enum class Status { kPass, kFail, kSkip };

struct Outcome {
  Status status = Status::kPass;
  std::string expected;  // kFail only
  std::string seen;      // kFail only
  std::string why;       // kSkip: why it could not run; kFail: optional detail
};

inline Outcome Pass() { return {}; }
inline Outcome Failed(std::string expected, std::string seen) {
  return {Status::kFail, std::move(expected), std::move(seen), {}};
}
inline Outcome Skipped(std::string why) { return {Status::kSkip, {}, {}, std::move(why)}; }

const char* StatusName(Status status);

}  // namespace tacitune::host::check
