#include "source/worker_thread.h"

#include <cstdint>

#include "com/scoped_lock.h"

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace tacitune {
namespace {

// Tells the core that this is a spin-wait (x86's pause), so it yields
// resources to a sibling thread and leaves the loop without a penalty.
inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// The time-stamp counter: a clock of a few cycles' cost that calls nothing.
inline std::uint64_t Cycles() {
#if defined(__i386__) || defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

// A yield that takes longer than this gave the CPU to another thread for a
// while: some hundred microseconds, far more than a peer's answer with its
// two switches (a few microseconds), less than a time slice.
constexpr std::uint64_t kContendedYieldCycles = 250'000;

// Yields the CPU; true when that took long enough to show that other
// threads wait for this CPU.
bool YieldWasContended() {
  const std::uint64_t before = Cycles();
  Sleep(0);
  return Cycles() - before > kContendedYieldCycles;
}

}  // namespace

bool WorkerThread::SpinFor(const std::atomic<bool>& posted) {
  if (spins_to_skip_.load(std::memory_order_relaxed) > 0) {
    spins_to_skip_.fetch_sub(1, std::memory_order_relaxed);
    return posted.load(std::memory_order_acquire);
  }
  for (int look = 0; look < kSpinChecks; ++look) {
    if (posted.load(std::memory_order_acquire)) break;
    // The other side may be queued on this very CPU (always so on one
    // core, and often so for a thread just started, which the scheduler
    // puts beside its creator): give it the CPU at once, then now and then.
    if (look % 64 == 0 && YieldWasContended()) {
      // Others wait for this CPU too. A waiter asleep in the event is woken
      // ahead of them; one that spins and yields waits behind each of them
      // for a slice. So sleep now, and skip the spin for a while, twice as
      // long each time it is found so again.
      const int skip = skip_after_contention_.load(std::memory_order_relaxed);
      spins_to_skip_.store(skip, std::memory_order_relaxed);
      skip_after_contention_.store(skip < kMostRoundTripsWithoutSpin ? 2 * skip : skip, std::memory_order_relaxed);
      return posted.load(std::memory_order_acquire);
    }
    CpuRelax();
  }
  skip_after_contention_.store(kRoundTripsWithoutSpin, std::memory_order_relaxed);
  return posted.load(std::memory_order_acquire);
}

WorkerThread::WorkerThread()
    : request_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      reply_event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

WorkerThread::~WorkerThread() {
  JoinThread();
  // The call lock goes with its member, after this body.
  if (reply_event_ != nullptr) CloseHandle(reply_event_);
  if (request_event_ != nullptr) CloseHandle(request_event_);
}

DWORD TT_STDCALL WorkerThread::StartRoutine(LPVOID self) { return static_cast<WorkerThread*>(self)->ThreadMain(); }

BOOL WorkerThread::StartThread() {
  ScopedLock hold(&call_lock_);
  if (thread_handle_.load() != nullptr) return FALSE;
  // Without both events every wait would return at once: the worker would
  // spin on a stale command and clients would read stale answers.
  if (request_event_ == nullptr || reply_event_ == nullptr) return FALSE;
  if (abandoned_.load()) {
    // The abandoned thread is joined, so nothing else touches the channel:
    // clear the request it was left with.
    ResetEvent(request_event_);
    ResetEvent(reply_event_);
    command_posted_.store(false);
    reply_posted_.store(false);
    abandoned_.store(false);
  }
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &WorkerThread::StartRoutine, this, 0, &id);
  thread_id_.store(thread != nullptr ? id : 0);
  thread_handle_.store(thread);
  return thread != nullptr ? TRUE : FALSE;
}

HRESULT WorkerThread::SendCommand(DWORD command) {
  ScopedLock hold(&call_lock_);
  // An abandoned worker answers nothing.
  if (thread_handle_.load() == nullptr || abandoned_.load()) return E_FAIL;
  command_word_ = command;
  // reply_posted_ is down: the last call lowered it once it had its result.
  command_posted_.store(true, std::memory_order_release);
  SetEvent(request_event_);
  // A worker that answers within the spin is met awake; the wait then
  // takes the reply at once.
  SpinFor(reply_posted_);
  WaitForSingleObject(reply_event_, INFINITE);
  const HRESULT result = result_word_;
  // Taken: a worker in AwaitReplyTaken may go on.
  reply_posted_.store(false, std::memory_order_release);
  return result;
}

void WorkerThread::JoinThread() {
  HANDLE thread = thread_handle_.exchange(nullptr);
  if (thread == nullptr) return;
  // The held thread joining itself would wait forever; it only lets go of
  // the handle (the platform keeps a running thread's object alive).
  if (GetCurrentThreadId() != thread_id_.load()) {
    WaitForSingleObject(thread, INFINITE);
    DWORD exit_code = STILL_ACTIVE;
    if (GetExitCodeThread(thread, &exit_code) == FALSE) exit_code = STILL_ACTIVE;
    last_exit_code_.store(exit_code);
  }
  CloseHandle(thread);
}

void WorkerThread::Abandon() {
  ScopedLock hold(&call_lock_);
  if (thread_handle_.load() == nullptr) return;
  abandoned_.store(true, std::memory_order_release);
  // As a post: the worker's polls, spins and waits all see it.
  command_posted_.store(true, std::memory_order_release);
  SetEvent(request_event_);
}

bool WorkerThread::OnWorkerThread() const {
  return thread_handle_.load() != nullptr && GetCurrentThreadId() == thread_id_.load();
}

bool WorkerThread::HeldThreadHasEnded() const {
  HANDLE thread = thread_handle_.load();
  return thread != nullptr && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

DWORD WorkerThread::WaitCommand() {
  // Commands come in pairs (Init then Pause, Stop then Exit): the next one
  // usually arrives within the spin.
  SpinFor(command_posted_);
  WaitForSingleObject(request_event_, INFINITE);
  return command_word_;
}

BOOL WorkerThread::PollPostedCommand(DWORD* command) {
  // The buffer loop polls once per buffer; only a posted command costs a
  // wait, which on Windows is a system call.
  if (WaitForSingleObject(request_event_, 0) != WAIT_OBJECT_0) return FALSE;
  if (command != nullptr) *command = command_word_;
  return TRUE;
}

BOOL WorkerThread::AwaitCommandFor(DWORD milliseconds) {
  // A Stop decommits before it posts, so its command follows at once.
  if (milliseconds != 0) SpinFor(command_posted_);
  return WaitForSingleObject(request_event_, milliseconds) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void WorkerThread::AwaitReplyTaken() {
  for (int look = 0; look < kSpinChecks && reply_posted_.load(std::memory_order_acquire); ++look) {
    // A yield that gave the CPU away for a while has let the client run
    // too, if it could: more of them would only hand slices to others.
    if (YieldWasContended()) return;
  }
}

void WorkerThread::SendReply(HRESULT result) {
  result_word_ = result;
  command_posted_.store(false, std::memory_order_relaxed);
  ResetEvent(request_event_);
  reply_posted_.store(true, std::memory_order_release);
  SetEvent(reply_event_);
}

}  // namespace tacitune
