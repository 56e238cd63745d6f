// A finished run and its three views: the text a person reads, the JSON
// document (schema in docs/check.md) and the JUnit XML file for CI systems.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/check/check_runner.h"
#include "tools/check/expect_file.h"

namespace tacitune::host::check {

// A check's result once the expect file is applied.
enum class Verdict {
  kPass,
  kFail,
  kSkip,
  kKnownFailure,  // failed, and listed in the expect file
  kFixed,         // listed in the expect file, and passed
};

struct Entry {
  CheckResult result;
  Verdict verdict = Verdict::kPass;
  bool fatal = false;  // a failure of a severity that fails the run
};

struct ClassReport {
  Target target;
  std::vector<Entry> entries;
};

struct RunReport {
  std::string module_path;
  Severity fatal = Severity::kCritical;
  std::string expect_file;  // empty without one
  std::vector<ClassReport> classes;
};

Entry Judge(CheckResult result, const ExpectedFailures& expected, Severity fatal);

struct Summary {
  int total = 0, passed = 0, failed = 0, failed_critical = 0, failed_warning = 0, skipped = 0, known_failures = 0,
      fixed = 0, fatal = 0;
};
Summary Summarize(const RunReport& report);
// True when any fatal failure happened: the exit status is then 1.
inline bool RunFailed(const RunReport& report) { return Summarize(report).fatal > 0; }

const char* VerdictName(Verdict verdict);

// The text view, in the pieces a run prints as it goes: the module, each
// class as it begins, each check as it ends (one line, and a failure's
// details), and the summary.
void PrintTextHeader(std::FILE* out, const RunReport& report);
void PrintTextClass(std::FILE* out, const ClassReport& one);
void PrintTextEntry(std::FILE* out, const Entry& entry, const RunReport& report, bool verbose);
void PrintTextSummary(std::FILE* out, const RunReport& report);
std::string JsonReport(const RunReport& report);
std::string JunitReport(const RunReport& report);

}  // namespace tacitune::host::check
