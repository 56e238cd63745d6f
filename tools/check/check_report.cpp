/*
 * Applies the expect file and the --fatal level to raw check results, then counts the verdicts.
 * Judge settles each entry's verdict and fatal flag once, and Summarize only adds them up, so the
 * exit status follows from the flags Judge set.
 */
#include "tools/check/check_report.h"

namespace tacitune::host::check {

Entry Judge(CheckResult result, const ExpectedFailures& expected, Severity fatal) {
  Entry entry;
  const bool listed = expected.Contains(result.check->id);
  switch (result.report.outcome.status) {
    case Status::kPass:
      entry.verdict = listed ? Verdict::kFixed : Verdict::kPass;
      break;
    // A listed check that was skipped proves nothing either way, so it counts neither as fixed nor
    // as a known failure.
    case Status::kSkip:
      entry.verdict = Verdict::kSkip;
      break;
    case Status::kFail:
      entry.verdict = listed ? Verdict::kKnownFailure : Verdict::kFail;
      // With the level at critical, a failed warning check is reported but not fatal; with the
      // level at warning, both severities are. A listed failure is never fatal.
      entry.fatal = !listed && (fatal == Severity::kWarning || result.check->severity == Severity::kCritical);
      break;
  }
  entry.result = std::move(result);
  return entry;
}

// passed, failed, skipped and known_failures add up to total. fixed is a part of passed, and fatal
// a part of failed: six passes, one fixed, one skip and one failure give total 9 with passed 7.
Summary Summarize(const RunReport& report) {
  Summary summary;
  for (const ClassReport& one : report.classes) {
    for (const Entry& entry : one.entries) {
      ++summary.total;
      switch (entry.verdict) {
        case Verdict::kPass:
          ++summary.passed;
          break;
        case Verdict::kFixed:
          ++summary.passed;
          ++summary.fixed;
          break;
        case Verdict::kSkip:
          ++summary.skipped;
          break;
        case Verdict::kKnownFailure:
          ++summary.known_failures;
          break;
        case Verdict::kFail:
          ++summary.failed;
          ++(entry.result.check->severity == Severity::kCritical ? summary.failed_critical : summary.failed_warning);
          break;
      }
      if (entry.fatal) ++summary.fatal;
    }
  }
  return summary;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "pass";
    case Verdict::kFail:
      return "fail";
    case Verdict::kSkip:
      return "skip";
    case Verdict::kKnownFailure:
      return "known-failure";
    case Verdict::kFixed:
      return "fixed";
  }
  return "?";
}

}  // namespace tacitune::host::check
