#include "tools/signal_policy.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "kit/mutex.h"

namespace tacitune::host {

namespace {

std::atomic<int> stop_signal{0};

// The temporary file a second signal removes before it ends the process.
Mutex cleanup_mutex;
std::string cleanup_path TT_GUARDED_BY(cleanup_mutex);

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&set, signo);
  return set;
}

// Asked twice: leave at once, still without a half file. The lock is kept
// to the end, so no new temporary file is named meanwhile.
[[noreturn]] void LeaveNow(int signo) {
  MutexLock lock(&cleanup_mutex);
  if (!cleanup_path.empty()) ::unlink(cleanup_path.c_str());
  // The system call itself, not _exit: a sanitizer's _exit first runs
  // its own finalisation, which waited for good behind a thread blocked
  // writing to a full standard error.
  ::syscall(SYS_exit_group, 128 + signo);
  ::_exit(128 + signo);
}

[[noreturn]] void Listen(sigset_t set) {
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    int none = 0;
    if (stop_signal.compare_exchange_strong(none, signo)) continue;
    LeaveNow(signo);
  }
}

}  // namespace

void IgnoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void StartStopListener() {
  static std::once_flag started;
  std::call_once(started, [] {
    const sigset_t set = StopSignalSet();
    // Blocked first, so that the listener has them blocked too, as
    // sigwait wants.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    try {
      std::thread(Listen, set).detach();
    } catch (const std::system_error&) {
      // No listener: the signals keep their default action, which ends the
      // render at once, rather than being ignored.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  });
}

int StopSignal() { return stop_signal.load(); }

int StoppedExitCode(int otherwise) {
  const int signo = StopSignal();
  return signo != 0 ? 128 + signo : otherwise;
}

void SetCleanupPath(const std::string& path) {
  MutexLock lock(&cleanup_mutex);
  cleanup_path = path;
}

}  // namespace tacitune::host
