// StreamingPinBase: the output pin of the push-source framework. While the
// pin is connected and its filter is paused or running, the pin's worker
// thread takes empty buffers from the agreed allocator, has the derived pin
// fill them (FillSample) and hands them to the peer's IMemInputPin, until
// the filter stops the pin or the derived pin reports the end of the stream.
//
// A derived pin supplies FillSample and SizeBuffers, and normally its own
// media-type operations (or just PreferredType, which the default
// AcceptsType and OfferedType use).
//
// Worker commands (Command): Init prepares the worker (OnWorkerStart);
// Pause and Run enter the buffer loop; Stop leaves it; Exit ends the thread.
// OnActivate starts the thread and posts Init, then Pause; OnDeactivate
// decommits the allocator (which frees a worker blocked in GetBuffer), then
// posts Stop and Exit and joins the thread. A Stop that arrives while the
// buffer loop runs is noticed at its next command check and left pending;
// the command loop answers it. No worker delivers after the Stop that
// deactivates its pin has returned.
//
// Who joins the worker, and when:
// - Normally the Stop (OnDeactivate) that ends it, or the failed Pause
//   that started it.
// - After a failed decommit, a worker inside GetBuffer may wait for a
//   buffer that the peer never gives back, so the Stop lets go of it
//   (WorkerThread::Abandon) and returns the decommit's failure at once. The
//   worker, whenever GetBuffer returns, releases what it got, runs
//   OnWorkerStop and ends; it holds a reference on the filter until that
//   last step. Its handle is joined by the first of: the next Pause or
//   Disconnect, each of which first tries the decommit again (one that
//   works frees the GetBuffer, and the worker ends at once) and joins the
//   worker if it has ended or was so freed; or else the filter's
//   destruction, which that reference defers until the worker's last step.
//   A Pause that cannot free it is refused with E_UNEXPECTED and commits
//   nothing; a Disconnect that cannot goes on without joining (the buffer
//   loop holds its own references on the allocator and the peer's input
//   pin). A worker outside GetBuffer at that Stop is ended and joined by it
//   as usual. (The two atomic steps per buffer around GetBuffer decide
//   which: acquire_state_.)
// - The filter's destructor joins every worker, except one whose own call
//   out of the module (Receive, EndOfStream, GetBuffer, a sample's
//   Release, the graph's Notify, or its own last Release after it was let
//   go of) dropped the last reference: the teardown then runs on that
//   worker, which cannot wait for itself. StopWorker lets go of the handle
//   without joining and raises a flag on the worker's stack; the worker
//   sees it when the call returns and returns from ThreadMain touching
//   nothing of the pin (OnWorkerStop does not run: the pin is gone). The
//   thread then ends by itself.
//
// Locks (order and meaning: framework/lock_order.h): the filter lock
// (owner_source_'s, also this pin's PinLock) guards the worker's lifetime:
// OnActivate and OnDeactivate run with it held (the filter's state change
// holds it), StopWorker takes it, and all three post commands and join under
// it, so the thread handle cannot change under them. Nothing on the worker
// thread takes the filter lock (the client holds it while it waits for the
// answer; a teardown on the worker thread is the one exception, see
// lock_order.h): FillSample, OnWorkerStart, OnWorkerStop, OnStreamingStart and
// PreferredType must not either, and neither may anything a peer calls on
// this pin from Receive or EndOfStream. The buffer loop reads the
// connection (allocator, peer) under the connection lock and calls it
// outside: it cannot change while the filter is paused or running.
//
// Lifetime: a worker must not outlive the parts of the pin it uses. The
// filter's destructor (SourceFilterBase) calls StopWorker on every pin
// before it destroys any pin, so a worker never runs a derived pin's
// FillSample while that pin's members are taken apart. This destructor
// calls StopWorker again as a last guard, which suffices only when no
// derived part is in use by then; a pin destroyed other than by its filter
// has its worker stopped first (OnDeactivate or StopWorker), and never one
// let go of that still runs (the join would wait for its GetBuffer).
// FillSample, OnWorkerStart and OnWorkerStop must not drop the last
// reference on the filter: only the calls listed above are watched for it.
#pragma once

#include <atomic>

#include "framework/output_pin_base.h"
#include "platform/platform.h"
#include "source/worker_thread.h"

namespace tacitune {

class SourceFilterBase;

class StreamingPinBase : public WorkerThread, public OutputPinBase {
 public:
  // The numbers that travel through the command channel.
  enum class Command : DWORD { Init = 0, Pause = 1, Run = 2, Stop = 3, Exit = 4 };

  // Appends the pin to `owner`'s pin array and writes the outcome into
  // *status: S_OK, or E_OUTOFMEMORY when the array could not grow.
  StreamingPinBase(HRESULT* status, SourceFilterBase* owner, const WCHAR* name);
  ~StreamingPinBase() override;

  // Virtual operations of the WorkerThread table, after ThreadMain.
  // The command loop: waits for Init, runs OnWorkerStart, then answers
  // commands, streaming on Pause and Run, until Exit. Exit code 0, or 1
  // when OnWorkerStart or OnWorkerStop failed.
  DWORD ThreadMain() override;
  // Fills a sample fresh from the allocator, times, length and flags
  // included. S_OK: deliver it. S_FALSE: the stream has ended. Anything
  // else, other success codes included, is a failure that aborts the stream.
  // On the worker thread, no framework lock held.
  virtual HRESULT FillSample(IMediaSample* sample) = 0;
  // On the worker thread when it receives Init, and when it ends; no
  // framework lock held (the client that posted Init holds the filter lock
  // and waits for the answer).
  virtual HRESULT OnWorkerStart();
  virtual HRESULT OnWorkerStop();
  // On the worker thread each time the buffer loop begins; no lock held.
  virtual HRESULT OnStreamingStart();
  // The buffer loop, on the worker thread, inside ThreadMain. S_FALSE when
  // it left for a pending Stop, a Stop whose decommit failed, or a
  // teardown; S_OK at the end of the stream or after a refused delivery;
  // FillSample's failure.
  virtual HRESULT StreamLoop();
  // The pin's one media type, for the default AcceptsType and OfferedType.
  // E_UNEXPECTED by default, leaving the type alone. Any thread, with or
  // without the filter lock (as AcceptsType): it must not take it.
  virtual HRESULT PreferredType(OwnedMediaType& type);

  // PinBase. Client thread, filter lock held.
  // A live worker from before is there only if a Stop whose decommit
  // failed let go of it (JoinWorkerLetGoOf then tries the decommit again),
  // and is refused with E_UNEXPECTED while it still runs; one that ended
  // is joined before the allocator is committed.
  HRESULT OnActivate() TT_REQUIRES(PinLock()) override;
  // Decommits, then ends and joins the worker, or lets go of one inside
  // GetBuffer if the decommit failed; the decommit's failure is reported.
  HRESULT OnDeactivate() TT_REQUIRES(PinLock()) override;
  // OutputPinBase's, after JoinWorkerLetGoOf: a Disconnect joins a worker
  // let go of that has ended, or that a decommit that works now frees.
  HRESULT ReleasePeer() TT_REQUIRES(PinLock()) override;
  // The default accepts exactly PreferredType's type, and nothing when
  // PreferredType fails.
  HRESULT AcceptsType(const AM_MEDIA_TYPE& type) override;
  // The default offers PreferredType's type at position 0 only.
  HRESULT OfferedType(LONG position, OwnedMediaType& type) override;

  // IPin: the pin's 1-based index in its filter's array, in decimal, as
  // task memory that the caller frees.
  HRESULT TT_STDCALL QueryId(LPWSTR* id) override;

  // Ends a worker that is still held: decommits the allocator of a
  // connected pin (freeing a GetBuffer that waits), posts Stop and Exit to
  // a thread that has not ended, and joins it. Does nothing without a
  // thread. Called by the filter's destructor for every pin, and by this
  // destructor. On the worker thread itself it is part of a teardown that
  // the worker's own call set off: it lets go of the handle instead of
  // joining, and tells the worker that the pin is gone.
  void StopWorker();

  SourceFilterBase* OwnerSource() const { return owner_source_; }

 private:
  HRESULT Post(Command command) TT_REQUIRES(PinLock()) { return SendCommand(static_cast<DWORD>(command)); }
  // Posts Stop and Exit to a held thread that still runs and joins it.
  // S_OK without a thread. A thread that refuses Exit cannot be joined
  // without waiting forever, so it is left held and the refusal returned.
  HRESULT EndWorker() TT_REQUIRES(PinLock());
  // Joins a worker let go of that has ended, or that a decommit frees now
  // (see OnDeactivate); leaves one that it cannot free.
  void JoinWorkerLetGoOf() TT_REQUIRES(PinLock());
  // After a failed decommit: marks the Stop as begun, and if the worker is
  // inside GetBuffer lets go of it, with a reference on the filter for it.
  // True if it did.
  bool LetGoOfAWorkerInGetBuffer() TT_REQUIRES(PinLock());
  // The worker's two steps around GetBuffer: false when that Stop has
  // begun, so the worker takes or delivers nothing more.
  bool BeginAcquire();
  bool EndAcquire();
  // End-of-stream, and the error event for a failed fill; StreamLoop's
  // result.
  HRESULT EndStream(HRESULT filled);
  // The end of a worker that was let go of: OnWorkerStop, then the release
  // of its reference on the filter. Touches nothing of the pin after it.
  DWORD EndAbandoned();

  static constexpr unsigned kAcquiring = 1;  // the worker is in GetBuffer
  static constexpr unsigned kStopping = 2;   // a Stop's decommit failed
  std::atomic<unsigned> acquire_state_{0};   // reset by OnActivate
  // ThreadMain's flag on the worker's stack, set when ThreadMain begins;
  // written through and read only on the worker thread.
  bool* worker_gone_ = nullptr;
  SourceFilterBase* owner_source_;  // no reference held
};

}  // namespace tacitune
