/*
 * Runs the check command from parsed options to exit code. It either lists the selected checks or
 * resolves the subject to a module, discovers its targets and runs each selected check on each
 * target. Results are judged against the expected failures and gathered in one RunReport, which
 * feeds the text, JSON and JUnit output as well as the exit code. Text appears while checks run,
 * whereas JSON and JUnit need the finished report.
 */
#include "tools/check/check_command.h"

#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/check/check_options.h"
#include "tools/check/check_report.h"
#include "tools/check/check_runner.h"
#include "tools/check/check_target.h"
#include "tools/check/expect_file.h"
#include "tools/text.h"

namespace tacitune::host {
namespace {

// Exit codes: in this file kUsage is returned only for an expectation file that cannot be read;
// other errors and a failed report give kFailed.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The children's scratch registry files live here, and go with it.
class ScratchDirectory {
 public:
  // TMPDIR counts only when it is an absolute path; unset, empty or relative values fall back to
  // /tmp. mkdtemp fills in the X's in place, and path_ stays empty if it fails, which the caller
  // must test.
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/tacitune-check-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Written under a temporary name beside it and renamed when complete, so
// a CI system never reads half a report.
bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  // The temporary shares the target's directory because rename cannot cross filesystems:
  // "out/r.xml" gives "out/.tacitune-check-XXXXXX", and a bare "r.xml" uses the current directory.
  const size_t slash = path.rfind('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tacitune-check-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a partial one advances done and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Saved now because fchmod and close may overwrite errno.
  const int write_error = done == text.size() ? 0 : errno;
  // mkstemp makes the file private; a report is for anyone to read.
  ::fchmod(fd, 0644);
  const bool closed = ::close(fd) == 0;
  // Short-circuiting means rename runs only after a full write and a clean close, so on failure an
  // earlier report at path is left as it was.
  if (done != text.size() || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(write_error ? write_error : errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int RunCheck(const check::CheckOptions& options) {
  using namespace check;
  if (options.list) {
    for (const CheckDefinition& check : AllChecks()) {
      if (Selected(options, check))
        PrintText(stdout, "%-44s %-8s %s\n", check.id, SeverityName(check.severity), check.rule);
    }
    return kOk;
  }
  ExpectedFailures expected;
  if (!options.expect_file.empty()) {
    auto read = ReadExpectFile(options.expect_file);
    if (!read) {
      PrintText(stderr, "tacitune: check: %s\n", read.Error().message.c_str());
      return kUsage;
    }
    expected = read.Take();
  }
  auto subject = ResolveSubject(options.subject);
  if (!subject) {
    PrintText(stderr, "tacitune: check: %s\n", subject.Error().message.c_str());
    return kFailed;
  }
  // Must live until the last check has run, since settings carries its path; every return below
  // removes the directory.
  ScratchDirectory scratch;
  if (scratch.Path().empty()) {
    PrintText(stderr, "tacitune: check: cannot make a scratch directory\n");
    return kFailed;
  }
  RunSettings settings{scratch.Path(), BuildTimeoutScale()};
  // A class given in the options wins over one that came with the subject; with neither, only
  // stays empty.
  const std::optional<CLSID> only = options.clsid ? options.clsid : subject->clsid;
  auto targets = DiscoverTargets(subject->module_path, only, settings);
  if (!targets) {
    PrintText(stderr, "tacitune: check: %s\n", targets.Error().message.c_str());
    return kFailed;
  }

  RunReport report;
  report.module_path = subject->module_path;
  report.fatal = options.fatal;
  report.expect_file = options.expect_file;
  if (!options.json) PrintTextHeader(stdout, report);
  for (const Target& target : *targets) {
    ClassReport& one = report.classes.emplace_back();
    one.target = target;
    if (!options.json) PrintTextClass(stdout, one);
    for (const CheckDefinition& definition : AllChecks()) {
      if (!Selected(options, definition)) continue;
      // A copy takes the timeout override, leaving the shared definition unchanged for the next
      // target.
      CheckDefinition bounded = definition;
      if (options.timeout_ms) bounded.timeout_ms = options.timeout_ms;
      CheckResult result = RunCheck(bounded, target, settings);
      // Points at the lasting definition, as bounded is gone at the end of this iteration while
      // the report is used after the loops.
      result.check = &definition;
      one.entries.push_back(Judge(std::move(result), expected, options.fatal));
      if (!options.json) {
        PrintTextEntry(stdout, one.entries.back(), report, options.verbose);
        // Piped stdout is normally block buffered, so without this flush progress would show late.
        std::fflush(stdout);
      }
    }
  }
  if (options.json) {
    std::fputs(JsonReport(report).c_str(), stdout);
  } else {
    PrintTextSummary(stdout, report);
  }
  // The report is the command's result: one that could not be written
  // fails the run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    PrintText(stderr, "tacitune: check: cannot write the report to standard output\n");
    return kFailed;
  }
  if (!options.junit_file.empty()) {
    std::string error;
    if (!WriteFile(options.junit_file, JunitReport(report), &error)) {
      PrintText(stderr, "tacitune: check: %s\n", error.c_str());
      return kFailed;
    }
  }
  return RunFailed(report) ? kFailed : kOk;
}

}  // namespace tacitune::host
