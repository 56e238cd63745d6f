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
    switch (static_cast<Command>(WaitCommand())) {
      case Command::Pause:
      case Command::Run:
        SendReply(S_OK);
        // The client just woken often waits on this CPU's queue; streaming
        // first would make it sit out this thread's time slice.
        AwaitReplyTaken();
        StreamLoop();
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

HRESULT StreamingPinBase::OnWorkerStart() { return S_OK; }
HRESULT StreamingPinBase::OnWorkerStop() { return S_OK; }
HRESULT StreamingPinBase::OnStreamingStart() { return S_OK; }

HRESULT StreamingPinBase::StreamLoop() {
  OnStreamingStart();
  for (;;) {
    // One look per buffer; it waits on the event only once a command is
    // posted, so streaming makes no system call.
    DWORD command = 0;
    if (PollCommand(&command)) {
      if (command == AsWord(Command::Pause) || command == AsWord(Command::Run)) {
        SendReply(S_OK);
        continue;
      }
      // Left pending: the command loop answers it.
      if (command == AsWord(Command::Stop)) return S_FALSE;
      SendReply(E_UNEXPECTED);
      continue;
    }

    IMediaSample* sample = nullptr;
    HRESULT acquired = AcquireBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(acquired) || sample == nullptr) {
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
      if (sent == S_OK) continue;
      // The peer wants no more data, or failed: end silently.
      return S_OK;
    }
    sample->Release();
    SendEndOfStream();
    if (filled == S_FALSE) return S_OK;
    owner_source_->RaiseGraphEvent(EC_ERRORABORT, static_cast<LONG_PTR>(filled), 0);
    return filled;
  }
}

HRESULT StreamingPinBase::PreferredType(OwnedMediaType&) { return E_UNEXPECTED; }

HRESULT StreamingPinBase::OnActivate() {
  if (owner_source_->IsPausedOrRunning()) return S_FALSE;
  if (PeerPin() == nullptr) return S_OK;
  if (HoldsThread()) {
    // Only a thread that ended on its own can still be held here; a running
    // one would mean its allocator is in use, and is never touched.
    if (!HeldThreadHasEnded()) return E_UNEXPECTED;
    JoinThread();
  }
  HRESULT hr = OutputPinBase::OnActivate();
  if (FAILED(hr)) return hr;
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

HRESULT StreamingPinBase::OnDeactivate() {
  if (PeerPin() == nullptr) return S_OK;
  // Decommit first: it makes a GetBuffer that waits for a free buffer
  // return, so the worker reaches its next command check and sees Stop.
  const HRESULT decommitted = OutputPinBase::OnDeactivate();
  // Whatever the decommit answered, the worker ends here: one left running
  // would go on delivering after Stop returned, and its handle would make
  // every later Pause fail. (After a failed decommit a worker that waits in
  // GetBuffer for a buffer the peer still holds is freed only when the peer
  // gives one back.)
  const HRESULT ended = EndWorker();
  return FAILED(decommitted) ? decommitted : ended;
}

void StreamingPinBase::StopWorker() {
  ScopedLock hold(PinLock());
  if (!HoldsThread()) return;
  if (PeerPin() != nullptr) OutputPinBase::OnDeactivate();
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
