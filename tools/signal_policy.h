// The tool's signal policy, the process's alone.
//
// Write signals: SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or
// a file-size limit shows as a write error, reported like any other,
// instead of killing the tool with a half-written file left.
//
// Stop signals (SIGHUP, SIGINT, SIGQUIT, SIGTERM) are taken by a thread of
// their own. Once started, the listener has them blocked on the thread that
// started it and so on every thread started after (a thread inherits its
// creator's mask), and waits for them with sigwait. No handler ever runs:
// nothing is interrupted part-way, the streaming thread never sees a stop
// signal, and no sanitizer's runtime has to hold a handler back (which
// ThreadSanitizer does for one that arrives outside a blocking call, and
// which lost a signal that came as a thread made its first wait). The
// first signal is recorded for the render to poll; a second one ends the
// process at once, removing the temporary file it was told of first.
#pragma once

#include <string>

namespace tacitune::host {

// Turns SIGPIPE and SIGXFSZ into write errors.
void IgnoreWriteSignals();

// Starts the listener (once per process). Call it before anything starts a
// thread that must not take the signals.
void StartStopListener();
// The first stop signal received, or 0.
int StopSignal();
// 128 + the stop signal after one, else `otherwise`.
int StoppedExitCode(int otherwise);
// The temporary file a second signal removes; empty for none.
void SetCleanupPath(const std::string& path);

}  // namespace tacitune::host
