// WorkerThread: an operating-system thread owned by an object, with a
// synchronous command channel to it.
//
// A client thread posts a 32-bit command with SendCommand and blocks until
// the worker answers it with SendReply. The worker either blocks for a
// command (WaitCommand) or tests for one without blocking (PollCommand), so
// it can do its own work between commands. A posted command stays pending
// until it is answered, however often the worker looks at it: only SendReply
// clears the request event. The streaming pin relies on that: its buffer
// loop notices Stop and leaves it to the command loop to answer.
//
// Commands and results are opaque here; the derived class gives them
// meaning and supplies ThreadMain, the thread's body.
//
// Locks (order: framework/lock_order.h): call_lock_ serialises StartThread
// and SendCommand (held through the wait for the reply). Owners that hold a
// lock of their own while they post (the filter lock) take it before
// call_lock_. The worker-side operations take no lock: command_word_ is
// written before request_event_ is set and read after the wait on it
// returns; result_word_ likewise with reply_event_. thread_handle_ is
// atomic, so JoinThread needs no lock.
//
// Round trips. A client that has posted a command, and a worker that waits
// for one, first watch an atomic flag for a short while (kSpinChecks looks,
// some tens of microseconds) before they sleep in the event wait: the other
// side usually answers within that time, and then neither sleeps nor needs
// waking. The flags only say when to stop watching; the event wait that
// follows still decides, and is then satisfied at once. Where the CPU is
// shared with other runnable threads the spin only delays the peer, so a
// spin that finds it so (a yield that did not come straight back) stops,
// and the channel sleeps at once for its next round trips.
//
// Lifetime contract. The destructor joins a thread whose handle is still
// held, and it runs after the derived parts are gone. It cannot tell the
// thread to stop (commands are opaque here), and a thread that is still
// running then would wait forever or use freed members. So the owner ends
// and joins its worker before its own destructor finishes: it posts the
// commands that make ThreadMain return and calls JoinThread. StreamingPinBase
// does this in StopWorker.
//
// Two ways out where waiting for the worker would never end:
// - Abandon lets go of a worker that cannot answer (one blocked in a call
//   out of the module that may never return): it posts nothing and waits
//   for nothing; every wait of the worker returns at once from then on, and
//   the worker, seeing Abandoned, ends without answering. The handle stays
//   held until the owner joins it; SendCommand refuses meanwhile, and the
//   next StartThread clears what the abandoned channel left.
// - JoinThread on the worker thread itself (the owner torn down by a call
//   the worker made) does not wait for itself: it closes the handle, and the
//   thread ends when its body returns, which then must touch nothing of the
//   owner.
//
// If either event could not be created, the channel is unusable: StartThread
// refuses to start a thread, so SendCommand answers E_FAIL and no worker
// ever waits on a missing event or reads a stale command.
#pragma once

#include <atomic>

#include "com/scoped_lock.h"
#include "platform/platform.h"

namespace tacitune {

class WorkerThread {
 public:
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // The worker thread's body; its result is the thread's exit code. First
  // slot of the table; derived classes append theirs after it.
  virtual DWORD ThreadMain() = 0;

  // Client side. Never called on the worker thread itself.

  // Starts the worker thread unless one is held (running or ended but not
  // joined), or the channel's events are missing. TRUE if a thread runs.
  BOOL StartThread() TT_EXCLUDES(call_lock_);
  // Posts `command` and waits, without a time limit, for its answer. E_FAIL
  // at once when no thread is held, or it was abandoned.
  HRESULT SendCommand(DWORD command) TT_EXCLUDES(call_lock_);
  // Takes the thread handle (atomic exchange), waits for that thread to end
  // and closes the handle. Does nothing without a handle, so two joins at
  // once are safe: only one gets the handle. Does not tell the thread to
  // stop. On the held thread itself it closes the handle without waiting
  // (the exit code is then not taken). A thread sees itself held only once
  // it has received its first command: StartThread stores the handle and
  // the identifier after the thread has started, and the post of that
  // command, under the call lock, comes after them.
  void JoinThread();
  // Lets go of the held thread without waiting for it (see the contract
  // above): raises the abandoned flag, then the request, so a worker in any
  // wait of the channel, or at its next poll, sees Abandoned. Nothing to do
  // without a thread. Takes the call lock, so no command is in flight.
  void Abandon() TT_EXCLUDES(call_lock_);

  // True from a successful StartThread to the JoinThread that takes the
  // handle, also after the thread has ended.
  bool HoldsThread() const { return thread_handle_.load() != nullptr; }
  // True when a thread is held and has already ended; such a thread answers
  // nothing, so nothing may be posted to it. The caller keeps the handle
  // from being joined meanwhile (the owner's lock).
  bool HeldThreadHasEnded() const;
  // True from Abandon until the next StartThread. Any thread.
  bool Abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  // True on the held thread itself, once it has received its first
  // command (see JoinThread).
  bool OnWorkerThread() const;
  // The exit code of the thread that the last JoinThread joined;
  // STILL_ACTIVE before any join.
  DWORD LastExitCode() const { return last_exit_code_.load(); }
  // False when either event of the channel could not be created; such a
  // channel never starts a thread.
  bool ChannelReady() const { return request_event_ != nullptr && reply_event_ != nullptr; }

 protected:
  // Creates both events (request: manual reset; reply: automatic reset;
  // both unsignalled) and the call lock. Reports nothing; a missing event
  // makes StartThread refuse.
  WorkerThread();
  // Joins a held thread (see the lifetime contract), deletes the call lock
  // and closes the events. Not virtual: a WorkerThread is destroyed only as
  // part of the object that derives from it.
  ~WorkerThread();

  // Worker side. Called only on the worker thread; no lock taken.

  // Waits for a command without a time limit and returns it. It stays
  // pending. After Abandon it returns at once with a stale word: the caller
  // asks Abandoned first (so too after PollCommand and AwaitCommandFor).
  DWORD WaitCommand();
  // Zero-time test for a pending command. TRUE if one is pending, and it is
  // stored in *command when command is not null; FALSE otherwise, leaving
  // *command untouched. The command stays pending either way. Without a
  // command it reads one atomic flag and makes no call; a command being
  // posted at that moment is seen by the next poll.
  BOOL PollCommand(DWORD* command) {
    // The flag is raised before the event is set and lowered only by this
    // thread's own SendReply, so while it is down no command is pending.
    if (!command_posted_.load(std::memory_order_acquire)) return FALSE;
    return PollPostedCommand(command);
  }
  // Waits up to `milliseconds` for a command; TRUE if one is pending. It
  // stays pending. A pause that a command should cut short.
  BOOL AwaitCommandFor(DWORD milliseconds);
  // Answers the pending command: stores the result, clears the request,
  // then wakes the client. Once the client runs, the channel is idle and a
  // new command cannot be cleared by this reply.
  void SendReply(HRESULT result);
  // After SendReply, before work that keeps this thread busy: yields until
  // the client has taken the reply, or kSpinChecks yields have passed. A
  // client woken on this thread's CPU would otherwise wait out the
  // scheduler's slice of that work (milliseconds) before its call returns.
  // It stops at a yield that shows the CPU contended, which has let the
  // client run if it could.
  void AwaitReplyTaken();

 private:
  static DWORD TT_STDCALL StartRoutine(LPVOID self);
  // PollCommand once the flag is up: the zero-time wait decides.
  BOOL PollPostedCommand(DWORD* command);

  // Looks at a flag before a wait sleeps; about 30 ns each on a current
  // x86 core with its pause, so a round trip spins for at most some tens of
  // microseconds. It yields at the first look and every 64 after, for a
  // peer queued on the same CPU. (A yield is cheap only while the threads
  // carry no Windows thread block; the platform gives one only while a PE
  // module is loaded.)
  static constexpr int kSpinChecks = 1000;
  // A yield that shows the CPU shared with other runnable threads ends the
  // spin, and the next this many spins of the channel (either side) are
  // skipped: on an oversubscribed CPU a waiter asleep in the event is
  // woken ahead of the others, while a spinner that yields waits out their
  // slices. After them one spin looks again; each time it finds the CPU
  // still contended the number doubles, up to the most, and a spin that
  // meets no contention sets it back.
  static constexpr int kRoundTripsWithoutSpin = 8;
  static constexpr int kMostRoundTripsWithoutSpin = 4096;
  // Watches `posted` for up to kSpinChecks looks; true once it is set.
  bool SpinFor(const std::atomic<bool>& posted);

  HANDLE request_event_;  // signalled exactly while a command is pending
  HANDLE reply_event_;    // set by SendReply; cleared by the wait it releases
  // Hints for the spin before a wait, each set just before the event it
  // goes with. command_posted_ is lowered by the worker's SendReply; it is
  // down whenever no command is pending, so it is also PollCommand's gate:
  // a poll that finds it down needs no wait. reply_posted_ is lowered by
  // the client once it has the result, which AwaitReplyTaken watches for.
  std::atomic<bool> command_posted_{false};
  std::atomic<bool> reply_posted_{false};
  // Spins still to skip after a contended yield; a hint, so relaxed.
  std::atomic<int> spins_to_skip_{0};
  std::atomic<int> skip_after_contention_{kRoundTripsWithoutSpin};
  // Not guarded by a lock: each is written before the event that announces
  // it is set and read after the wait on that event returns.
  DWORD command_word_ = 0;
  HRESULT result_word_ = S_OK;
  std::atomic<HANDLE> thread_handle_{nullptr};
  // The held thread's identifier, stored with the handle.
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> abandoned_{false};
  std::atomic<DWORD> last_exit_code_{STILL_ACTIVE};
  CriticalSection call_lock_;
};

}  // namespace tacitune
