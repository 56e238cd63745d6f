/*
 * Runs one check in a forked process and turns whatever happens there into a ChildReport. The
 * child runs the check's body and writes its trace and outcome to a pipe; the parent feeds the
 * bytes to a ReportReader until the pipe closes or the deadline passes, then reaps the child. A
 * hang, a crash or an exit without an outcome becomes a failure that names the call still open.
 * Each child gets a scratch registry file of its own, which the parent deletes afterwards.
 */
#include "tools/check/check_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/public/host.h"
#include "platform/platform.h"

namespace tacitune::host::check {
namespace {

using Clock = std::chrono::steady_clock;

// Numbers the scratch registry files so that no two children of this process share one.
std::atomic<unsigned> child_counter{0};

[[noreturn]] void ChildMain(int fd, const std::function<Outcome(Probe&)>& body, const Target& target,
                            const std::string& registry_file) {
  // The module may print; the parent's standard output carries the report.
  ::dup2(2, 1);
  Trace trace(fd);
  Outcome outcome;
  // The scratch registry, so that no check reads or writes the user's. It
  // is set by the host call: the environment was read when the platform
  // library was loaded, before this process was forked.
  if (const LONG set = TacitunePlatformSetRegistryFilePath(registry_file.c_str()); set != ERROR_SUCCESS) {
    outcome = Failed("the scratch registry " + registry_file + " is taken",
                     "TacitunePlatformSetRegistryFilePath returned " + std::to_string(set));
  } else {
    const HRESULT init = CoInitialize(nullptr);
    if (FAILED(init)) {
      outcome = Failed("CoInitialize succeeds", "CoInitialize returned " + ResultText(init));
    } else {
      // The probe is destroyed at the end of this block, before the outcome is written, so a crash
      // or hang while it lets go of the module also fails the check.
      Probe probe(target, trace);
      outcome = body(probe);
    }
  }
  trace.Finish(outcome);
  // No static destructors, no exit handlers: the module may have left
  // threads behind, and only the outcome matters now.
  ::_exit(0);
}

// The parsed lines of a child, as they arrive.
class ReportReader {
 public:
  // A read may end in the middle of a line, so the unfinished tail waits in pending_: "Cf()\nRS_"
  // handles the call at once, and the result only when "OK\n" arrives.
  void Add(const char* data, size_t size) {
    pending_.append(data, size);
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      Line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  void Finish(ChildReport* report) {
    report->trace = lines_;
    // A call still open when the child ended is the likeliest culprit, so it closes the trace.
    if (open_call_) report->trace.push_back(*open_call_ + " -> (did not return)");
    report->notes = notes_;
  }
  const std::optional<std::string>& OpenCall() const { return open_call_; }
  const std::optional<Outcome>& Result() const { return outcome_; }

 private:
  void Line(const std::string& line) {
    if (line.empty()) return;
    const std::string text = line.substr(1);
    switch (line[0]) {
      case 'C':
        // Only one call is held open at a time. When another begins inside it, the outer one is
        // recorded here and the inner one takes its place.
        if (open_call_) lines_.push_back(*open_call_ + " -> (nested call)");
        open_call_ = text;
        break;
      case 'R':
        // An empty result, as a void call gives, leaves the call's text without an arrow.
        lines_.push_back(open_call_.value_or("?") + (text.empty() ? "" : " -> " + text));
        open_call_.reset();
        break;
      case 'N':
        lines_.push_back("note: " + text);
        notes_.push_back(text);
        break;
      case 'O':
        outcome_ = Parse(text);
        break;
      default:
        break;
    }
  }
  static Outcome Parse(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(text.substr(start, tab - start));
    }
    fields.push_back(text.substr(start));
    // Guarantees that the indexes below exist even when the line has fewer than four fields;
    // missing ones read as empty.
    fields.resize(4);
    Outcome outcome;
    outcome.status = fields[0] == "pass" ? Status::kPass : fields[0] == "skip" ? Status::kSkip : Status::kFail;
    outcome.expected = fields[1];
    outcome.seen = fields[2];
    outcome.why = fields[3];
    return outcome;
  }

  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<std::string> notes_;
  std::optional<std::string> open_call_;
  std::optional<Outcome> outcome_;
};

std::string Inside(const ReportReader& reader) {
  return reader.OpenCall() ? ", inside " + *reader.OpenCall() : std::string();
}

}  // namespace

// Sanitizers slow the code down, so their builds ask for longer bounds. Some compilers announce
// them by macro and others through __has_feature, which is tested in a nested #if because a
// preprocessor without it could not parse the call.
double BuildTimeoutScale() {
#if defined(__SANITIZE_THREAD__)
  return 5.0;
#elif defined(__SANITIZE_ADDRESS__)
  return 3.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return 5.0;
#elif __has_feature(address_sanitizer)
  return 3.0;
#else
  return 1.0;
#endif
#else
  return 1.0;
#endif
}

// Blocks until the child has been reaped. Failures to create the pipe or the process are returned
// as failed outcomes too, with no trace.
ChildReport RunInChild(const std::function<Outcome(Probe&)>& body, const Target& target, unsigned timeout_ms,
                       const RunSettings& settings) {
  ChildReport report;
  // A 2000 ms check under a scale of 3.0 gets 6000 ms.
  const auto bound = std::chrono::milliseconds(static_cast<long>(timeout_ms * settings.timeout_scale));
  const std::string registry_file =
      settings.scratch_directory + "/registry-" + std::to_string(child_counter.fetch_add(1)) + ".reg";
  // The child writes to fds[1] and the parent reads fds[0]. The parent must close its copy of the
  // write end after the fork, or the read would never report the end of the stream.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    report.outcome = Failed("a pipe to the check's process", std::string("pipe failed: ") + std::strerror(errno));
    return report;
  }
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    report.outcome = Failed("a process for the check", std::string("fork failed: ") + std::strerror(errno));
    return report;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ChildMain(fds[1], body, target, registry_file);
  }
  ::close(fds[1]);

  ReportReader reader;
  bool killed = false;
  const auto deadline = started + bound;
  for (bool open = true; open;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is cut to whole milliseconds, so less than one counts as expired.
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd watched{fds[0], POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes round again, and the test at the top of the loop then kills the
    // child.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) open = false;
    if (n > 0) reader.Add(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // The pipe closes when the child ends (no one else holds its end, the
  // descriptor is close-on-exec and the child forks nothing of ours), so
  // this wait is short; a child that closed it early is bounded by the
  // same deadline.
  int status = 0;
  for (;;) {
    // After SIGKILL the child is sure to end, so the wait may block; otherwise it polls every
    // millisecond to keep the deadline in force.
    const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0 && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    } else if (done == 0) {
      ::usleep(1000);
    }
  }
  report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ::unlink(registry_file.c_str());
  const std::string lock_file = registry_file + ".lock";
  ::unlink(lock_file.c_str());

  // The order of these cases matters. A kill outranks an outcome already received, so a check that
  // reports a pass but whose process outlives the bound still fails. An outcome in turn outranks
  // the way the process ended, as threads left by the module may crash it after the report.
  if (reader.Result() && !killed) {
    report.outcome = *reader.Result();
  } else if (killed) {
    report.outcome = Failed("the check finishes within " + std::to_string(bound.count()) + " ms",
                            "it was still running after " + std::to_string(bound.count()) + " ms" + Inside(reader));
  } else if (WIFSIGNALED(status)) {
    report.outcome = Failed("the check's process ends normally",
                            std::string("it was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                strsignal(WTERMSIG(status)) + ")" + Inside(reader));
  } else {
    report.outcome =
        Failed("the check reports a result", "its process exited with status " + std::to_string(WEXITSTATUS(status)) +
                                                 " before a result" + Inside(reader));
  }
  reader.Finish(&report);
  return report;
}

CheckResult RunCheck(const CheckDefinition& check, const Target& target, const RunSettings& settings) {
  // The result keeps the address of `check`, so the definition must outlive it; those from
  // AllChecks do.
  return CheckResult{&check, RunInChild(check.run, target, check.timeout_ms, settings)};
}

}  // namespace tacitune::host::check
