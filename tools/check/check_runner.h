// The runner: each check in a child process of its own, under a watchdog.
//
// A fresh process per check means every check starts from an unloaded
// module (so DllCanUnloadNow and the leak counters say something about that
// check alone), and a check that hangs or crashes ends only itself: the
// parent kills a child that outlives its bound and reports it as a FAIL
// naming the check and the call it was inside, and the run goes on. The
// parent loads nothing of the module and starts no thread, so forking it is
// safe. Each child has a scratch registry file of its own (the module may
// register itself); its standard output goes to standard error, so the
// parent's reports stay whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"

namespace tacitune::host::check {

struct RunSettings {
  // Where the children's scratch registry files go (an existing directory).
  std::string scratch_directory;
  // Every bound is multiplied by this (sanitizer builds run slower).
  double timeout_scale = 1.0;
};

// What came back from a child.
struct ChildReport {
  std::vector<std::string> trace;  // "call -> result", notes as "note: ..."
  std::vector<std::string> notes;  // the notes alone
  Outcome outcome;
  double seconds = 0;
};

// Runs `body` in a child under a watchdog of `timeout_ms` (scaled). The
// outcome is the one the body finished with, or a FAIL that says how the
// child ended instead (killed at its bound, by a signal, or exiting early).
ChildReport RunInChild(const std::function<Outcome(Probe&)>& body, const Target& target, unsigned timeout_ms,
                       const RunSettings& settings);

struct CheckResult {
  const CheckDefinition* check = nullptr;
  ChildReport report;
};

CheckResult RunCheck(const CheckDefinition& check, const Target& target, const RunSettings& settings);

// The scale for this build: sanitizers slow every call down.
double BuildTimeoutScale();

}  // namespace tacitune::host::check
