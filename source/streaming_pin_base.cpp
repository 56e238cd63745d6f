#include "source/streaming_pin_base.h"

#include "com/scoped_lock.h"
#include "source/source_filter_base.h"

namespace tacitune {

namespace {

constexpr DWORD AsWord(StreamingPinBase::Command command) { return static_cast<DWORD>(command); }

}  // namespace

StreamingPinBase::StreamingPinBase(HRESULT* status, SourceFilterBase* owner, const WCHAR* name)
    : WorkerThread(), OutputPinBase(owner, owner->FilterLock(), name), owner_source_(owner) {
  HRESULT added = owner_source_->AddStreamPin(this);
  if (status != nullptr) *status = added;
}

StreamingPinBase::~StreamingPinBase() {
  StopWorker();
  owner_source_->RemoveStreamPin(this);
}

DWORD StreamingPinBase::ThreadMain() {
  // Raised by a teardown of the pin on this very thread (StopWorker): from
  // then on the pin is gone, and this frame returns touching nothing of it.
  bool gone = false;
  worker_gone_ = &gone;
  for (;;) {
    if (WaitCommand() == AsWord(Command::Init)) break;
    SendReply(E_UNEXPECTED);
  }
  HRESULT started = OnWorkerStart();
  if (FAILED(started)) {
    OnWorkerStop();
    SendReply(started);
    return 1;
  }
  SendReply(S_OK);

  for (bool exiting = false; !exiting;) {
    const DWORD command = WaitCommand();
    if (Abandoned()) return EndAbandoned();
    switch (static_cast<Command>(command)) {
      case Command::Pause:
      case Command::Run:
        SendReply(S_OK);
        // The client just woken often waits on this CPU's queue; streaming
        // first would make it sit out this thread's time slice.
        AwaitReplyTaken();
        StreamLoop();
        if (gone) return 0;
        break;
      case Command::Stop:
        SendReply(S_OK);
        break;
      case Command::Exit:
        SendReply(S_OK);
        exiting = true;
        break;
      default:
        SendReply(E_NOTIMPL);
        break;
    }
  }
  return FAILED(OnWorkerStop()) ? 1 : 0;
}

DWORD StreamingPinBase::EndAbandoned() {
  const DWORD code = FAILED(OnWorkerStop()) ? 1 : 0;
  // The reference that the Stop which let go of this worker took for it
  // (LetGoOfAWorkerInGetBuffer). The last one destroys the filter right
  // here, on this thread (StopWorker then lets go of the handle); nothing of
  // the pin is touched after it.
  owner_source_->AsBaseFilter()->Release();
  return code;
}

HRESULT StreamingPinBase::OnWorkerStart() { return S_OK; }
HRESULT StreamingPinBase::OnWorkerStop() { return S_OK; }
HRESULT StreamingPinBase::OnStreamingStart() { return S_OK; }

bool StreamingPinBase::BeginAcquire() { return (acquire_state_.fetch_or(kAcquiring) & kStopping) == 0; }

bool StreamingPinBase::EndAcquire() { return (acquire_state_.fetch_and(~kAcquiring) & kStopping) == 0; }

HRESULT StreamingPinBase::StreamLoop() {
  // ThreadMain's flag; a loop run some other way is never torn down under
  // it.
  bool not_torn_down = false;
  const bool* const gone = worker_gone_ != nullptr ? worker_gone_ : &not_torn_down;
  // The run's own references. The pin's may go while this loop is inside
  // the allocator or the peer: in a teardown on this thread (the last
  // reference dropped inside Receive), or by a Disconnect after a Stop that
  // let go of this worker in GetBuffer.
  const RefPtr<IMemAllocator> allocator = RefPtr<IMemAllocator>::CopyOf(Allocator());
  const RefPtr<IMemInputPin> input_pin = RefPtr<IMemInputPin>::CopyOf(PeerInputPin());
  OnStreamingStart();
  for (;;) {
    // One look per buffer; it waits on the event only once a command is
    // posted, so streaming makes no system call.
    DWORD command = 0;
    if (PollCommand(&command)) {
      // Let go of: the command loop ends the thread.
      if (Abandoned()) return S_FALSE;
      if (command == AsWord(Command::Pause) || command == AsWord(Command::Run)) {
        SendReply(S_OK);
        continue;
      }
      // Left pending: the command loop answers it.
      if (command == AsWord(Command::Stop)) return S_FALSE;
      SendReply(E_UNEXPECTED);
      continue;
    }

    // A Stop whose decommit failed has begun: take no buffer (it might never
    // come), and deliver none taken meanwhile. See OnDeactivate.
    if (!BeginAcquire()) return S_FALSE;
    IMediaSample* sample = nullptr;
    const HRESULT acquired = AcquireBuffer(&sample, nullptr, nullptr, 0);
    const bool have_sample = SUCCEEDED(acquired) && sample != nullptr;
    if (*gone || !EndAcquire()) {
      if (have_sample) sample->Release();
      return S_FALSE;
    }
    if (!have_sample) {
      // A success without a sample is a failure too: there is nothing to
      // fill. Retry after a pause of a millisecond, which a command cuts
      // short: Stop decommits first, so every Stop of a streaming pin
      // lands here and would otherwise wait out the whole pause.
      AwaitCommandFor(1);
      continue;
    }

    HRESULT filled = FillSample(sample);
    if (filled == S_OK) {
      HRESULT sent = SendSample(sample);
      sample->Release();
      if (*gone || sent != S_OK) return S_OK;
      continue;
    }
    sample->Release();
    return EndStream(filled);
  }
}

HRESULT StreamingPinBase::EndStream(HRESULT filled) {
  // Held across the calls out: the last other reference may go inside the
  // peer's EndOfStream or the graph's Notify, and the filter holds its
  // event lock across Notify. The release below is then the last, and the
  // teardown runs there, on this thread.
  IBaseFilter* filter = owner_source_->AsBaseFilter();
  filter->AddRef();
  SendEndOfStream();
  if (filled != S_FALSE) owner_source_->RaiseGraphEvent(EC_ERRORABORT, static_cast<LONG_PTR>(filled), 0);
  filter->Release();
  return filled == S_FALSE ? S_OK : filled;
}

HRESULT StreamingPinBase::PreferredType(OwnedMediaType&) { return E_UNEXPECTED; }

void StreamingPinBase::JoinWorkerLetGoOf() {
  if (!HoldsThread() || !Abandoned()) return;
  // Still running: inside GetBuffer, or past it on its way out. A decommit
  // that works now frees a GetBuffer that waits, and the worker then ends
  // at once; one that fails again leaves it running, and not waited for.
  if (!HeldThreadHasEnded() && FAILED(OutputPinBase::OnDeactivate())) return;
  JoinThread();
}

HRESULT StreamingPinBase::ReleasePeer() {
  JoinWorkerLetGoOf();
  return OutputPinBase::ReleasePeer();
}

HRESULT StreamingPinBase::OnActivate() {
  if (owner_source_->IsPausedOrRunning()) return S_FALSE;
  if (PeerPin() == nullptr) return S_OK;
  JoinWorkerLetGoOf();
  if (HoldsThread()) {
    // Only a thread that ended on its own, or one let go of that is still
    // inside GetBuffer, can still be held here. One that still runs may be
    // inside the allocator, which is not committed under it.
    if (!HeldThreadHasEnded()) return E_UNEXPECTED;
    JoinThread();
  }
  HRESULT hr = OutputPinBase::OnActivate();
  if (FAILED(hr)) return hr;
  acquire_state_.store(0);
  if (StartThread() == FALSE) {
    // No thread is held (see above), so nothing uses the allocator: leave
    // nothing committed behind the refusal, so a later Pause can commit.
    OutputPinBase::OnDeactivate();
    return E_FAIL;
  }
  hr = Post(Command::Init);
  if (FAILED(hr)) {
    // The worker has answered and is ending: the join waits for its end
    // before the decommit, so the next Pause starts afresh.
    JoinThread();
    OutputPinBase::OnDeactivate();
    return hr;
  }
  hr = Post(Command::Pause);
  if (FAILED(hr)) {
    // The filter stays Stopped: nothing may go on running behind it.
    OutputPinBase::OnDeactivate();
    EndWorker();
  }
  return hr;
}

HRESULT StreamingPinBase::EndWorker() {
  if (!HoldsThread()) return S_OK;
  // Only a teardown on another thread meets a worker let go of here (Pause
  // and Disconnect take it first), and only once the worker has dropped its
  // reference on the filter, its last step: the join waits for no more than
  // that step's return.
  if (Abandoned()) {
    JoinThread();
    return S_OK;
  }
  HRESULT result = S_OK;
  // An ended thread answers nothing; posting to it would wait forever.
  if (!HeldThreadHasEnded()) {
    // The command loop answers Stop and Exit wherever the worker is: in the
    // buffer loop Stop sends it back to the command loop, which answers it.
    // (A worker that still waits for Init exists only inside OnActivate,
    // which posts Init at once under the same lock.)
    const HRESULT stopped = Post(Command::Stop);
    const HRESULT exited = Post(Command::Exit);
    if (FAILED(exited) && !HeldThreadHasEnded()) return exited;
    result = FAILED(stopped) ? stopped : exited;
  }
  JoinThread();
  return result;
}

bool StreamingPinBase::LetGoOfAWorkerInGetBuffer() {
  // One atomic step against the worker's two around GetBuffer: either the
  // worker is inside (and, whenever it returns, sees the flag and delivers
  // nothing), or it sees the flag before its next GetBuffer and goes back to
  // the command loop, where EndWorker's Stop and Exit reach it.
  if ((acquire_state_.fetch_or(kStopping) & kAcquiring) == 0) return false;
  // The worker's own, dropped as its last step (EndAbandoned): a filter let
  // go of by its host stays whole until the worker is done with it.
  owner_source_->AsBaseFilter()->AddRef();
  Abandon();
  return true;
}

HRESULT StreamingPinBase::OnDeactivate() {
  if (PeerPin() == nullptr) return S_OK;
  // Decommit first: it makes a GetBuffer that waits for a free buffer
  // return, so the worker reaches its next command check and sees Stop.
  const HRESULT decommitted = OutputPinBase::OnDeactivate();
  // After a failed decommit a worker inside GetBuffer may wait for a buffer
  // the peer never gives back: it is let go of, not waited for, and the
  // next Pause or Disconnect, or the destruction, joins it. Any other worker
  // ends here, so none goes on delivering after Stop returned.
  if (FAILED(decommitted) && HoldsThread() && LetGoOfAWorkerInGetBuffer()) return decommitted;
  const HRESULT ended = EndWorker();
  return FAILED(decommitted) ? decommitted : ended;
}

void StreamingPinBase::StopWorker() {
  ScopedLock hold(PinLock());
  if (!HoldsThread()) return;
  if (PeerPin() != nullptr) OutputPinBase::OnDeactivate();
  if (OnWorkerThread()) {
    // The teardown runs on the worker itself: the last reference went
    // inside a call it made out of the module. It cannot wait for itself:
    // it is told that the pin is gone, and lets go of its handle.
    if (worker_gone_ != nullptr) *worker_gone_ = true;
    JoinThread();
    return;
  }
  EndWorker();
}

HRESULT StreamingPinBase::AcceptsType(const AM_MEDIA_TYPE& type) {
  // No lock: a peer may ask from its streaming thread (QueryAccept in
  // Receive) while a Stop holds the filter lock waiting for that thread.
  OwnedMediaType preferred;
  // A pin that cannot name its type accepts none, rather than whatever
  // equals an empty type.
  if (FAILED(PreferredType(preferred))) return E_FAIL;
  return SameType(preferred, type) ? S_OK : E_FAIL;
}

HRESULT StreamingPinBase::OfferedType(LONG position, OwnedMediaType& type) {
  // No lock, as AcceptsType: the type enumerator runs on any thread.
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return PreferredType(type);
}

HRESULT TT_STDCALL StreamingPinBase::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  const LONG index = owner_source_->PinIndexOf(AsPin());
  if (index < 0) return VFW_E_NOT_FOUND;
  char digits[16];
  const int length = wsprintfA(digits, "%d", static_cast<int>(index + 1));
  auto* text = static_cast<WCHAR*>(CoTaskMemAlloc(static_cast<SIZE_T>(length + 1) * sizeof(WCHAR)));
  *id = text;
  if (text == nullptr) return E_OUTOFMEMORY;
  if (MultiByteToWideChar(CP_ACP, 0, digits, length + 1, text, length + 1) != length + 1) {
    // Never hand out a block without the text.
    CoTaskMemFree(text);
    *id = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace tacitune
