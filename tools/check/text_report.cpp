// The text view: one line per check, and under each failure what the rule
// expects, what was seen, and the calls that led there, in order.
#include <string>

#include "tools/check/check_report.h"
#include "tools/text.h"

namespace tacitune::host::check {
namespace {

// Without -v a failure shows its last calls; the ones before rarely matter.
constexpr size_t kCallsShown = 30;

// Each label is five characters wide, padded where needed, so the check ids that follow start in
// the same column.
const char* Label(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "PASS ";
    case Verdict::kFail:
      return "FAIL ";
    case Verdict::kSkip:
      return "SKIP ";
    case Verdict::kKnownFailure:
      return "XFAIL";
    case Verdict::kFixed:
      return "XPASS";
  }
  return "?    ";
}

void PrintCalls(std::FILE* out, const std::vector<std::string>& trace, bool verbose) {
  // Comparing sizes before subtracting keeps the unsigned difference from wrapping on a short
  // trace. With 45 calls and no -v, first is 15 and calls 16 to 45 are printed.
  const size_t first = verbose || trace.size() <= kCallsShown ? 0 : trace.size() - kCallsShown;
  // The joined string is a temporary that lives until PrintText returns, so its c_str() is valid
  // for the call but must not be kept beyond it.
  PrintText(out, "        calls:%s\n",
            first > 0 ? (" (the last " + std::to_string(kCallsShown) + " of " + std::to_string(trace.size()) +
                         "; -v shows all)")
                            .c_str()
                      : "");
  // The number is the call's place in the whole trace, not in the part shown.
  for (size_t i = first; i < trace.size(); ++i) PrintText(out, "        %4zu. %s\n", i + 1, trace[i].c_str());
}

}  // namespace

// The verdict picks the headline, while the outcome's status decides whether rule, expected and
// seen follow.
void PrintTextEntry(std::FILE* out, const Entry& entry, const RunReport& report, bool verbose) {
  const std::string& expect_file = report.expect_file;
  const CheckDefinition& check = *entry.result.check;
  const Outcome& outcome = entry.result.report.outcome;
  std::string line = std::string("  ") + Label(entry.verdict) + " " + check.id;
  switch (entry.verdict) {
    case Verdict::kFail:
      line += std::string(" [") + SeverityName(check.severity) + (entry.fatal ? "]" : ", not fatal]");
      break;
    case Verdict::kSkip:
      line += ": " + outcome.why;
      break;
    case Verdict::kKnownFailure:
      line += std::string(" [") + SeverityName(check.severity) + "] known failure (" + expect_file + ")";
      break;
    case Verdict::kFixed:
      line += ": listed as a known failure in " + expect_file + " but passes now; remove it there";
      break;
    case Verdict::kPass:
      break;
  }
  PrintText(out, "%s\n", line.c_str());
  // Tested on the status, so a known failure that failed still shows what was seen; its calls are
  // added only with -v.
  if (outcome.status == Status::kFail) {
    PrintText(out, "        rule:     %s\n", check.rule);
    PrintText(out, "        expected: %s\n", outcome.expected.c_str());
    PrintText(out, "        seen:     %s\n", outcome.seen.c_str());
    if (entry.verdict == Verdict::kFail || verbose) PrintCalls(out, entry.result.report.trace, verbose);
  } else if (verbose) {
    PrintCalls(out, entry.result.report.trace, true);
  }
}

void PrintTextHeader(std::FILE* out, const RunReport& report) {
  // The size of a pointer in this build gives the tool's own width: 8 bytes make 64.
  PrintText(out, "tacitune check: %s (%zu-bit tool)\n", report.module_path.c_str(), sizeof(void*) * 8);
}

void PrintTextClass(std::FILE* out, const ClassReport& one) {
  const std::string name = one.target.name.empty() ? "(unregistered class)" : one.target.name;
  PrintText(out, "%s %s\n", name.c_str(), GuidText(one.target.clsid).c_str());
}

void PrintTextSummary(std::FILE* out, const RunReport& report) {
  const Summary s = Summarize(report);
  std::string text = std::to_string(s.total) + " checks: " + std::to_string(s.passed) + " passed, " +
                     std::to_string(s.failed) + " failed (" + std::to_string(s.failed_critical) + " critical, " +
                     std::to_string(s.failed_warning) + " warning), " + std::to_string(s.skipped) + " skipped";
  // Both counts come from matching against the expect file, so they are left out when none was
  // given.
  if (!report.expect_file.empty()) {
    text += ", " + std::to_string(s.known_failures) + " known failures, " + std::to_string(s.fixed) +
            " known failures that pass now";
  }
  // The result rests on the fatal count, not on the failed count: a run whose failures are all
  // non-fatal still ends in PASS.
  PrintText(out, "%s; fatal: %s; result: %s\n", text.c_str(),
            report.fatal == Severity::kWarning ? "critical and warning failures" : "critical failures",
            s.fatal > 0 ? "FAIL" : "PASS");
}

}  // namespace tacitune::host::check
