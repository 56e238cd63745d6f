#include "framework/filter_base.h"

#include <new>
#include <utility>

#include "com/scoped_lock.h"
#include "com/wide_string.h"
#include "framework/pin_base.h"
#include "framework/pin_enumerator.h"
#include "platform/functions.h"
#include "registration/mapper_registration.h"

namespace tacitune {

FilterBase::FilterBase(IUnknown* outer, CriticalSection* filter_lock, REFCLSID class_id)
    : ComponentBase(outer), class_id_(class_id), filter_lock_(filter_lock) {}

FilterBase::~FilterBase() {
  ScopedLock hold(&info_lock_);
  name_.Reset();
  clock_.Reset();
}

HRESULT FilterBase::InnerQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
    return HandOutInterface(static_cast<IBaseFilter*>(this), ppv);
  }
  if (riid == IID_IAMovieSetup) return HandOutInterface(static_cast<IAMovieSetup*>(this), ppv);
  return ComponentBase::InnerQueryInterface(riid, ppv);
}

HRESULT FilterBase::CurrentStreamTime(REFERENCE_TIME* time) {
  // A reference of our own, so a SetSyncSource meanwhile cannot release the
  // clock under the call; the run start is read whole under the same lock.
  RefPtr<IReferenceClock> clock;
  REFERENCE_TIME run_start = 0;
  {
    ScopedLock hold(&info_lock_);
    clock.Copy(clock_.Get());
    run_start = run_start_;
  }
  if (!clock) return VFW_E_NO_CLOCK;
  const HRESULT hr = clock->GetTime(time);
  if (FAILED(hr)) return hr;
  *time -= run_start;
  return S_OK;
}

REFERENCE_TIME FilterBase::RunStartTime() const {
  ScopedLock hold(&info_lock_);
  return run_start_;
}

LONG FilterBase::PinSetVersion() { return 1; }

const FilterSetupRecord* FilterBase::SetupRecord() { return nullptr; }

HRESULT FilterBase::RaiseGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Held across Notify: JoinFilterGraph waits for it, so the sink is never
  // used after the graph has left (and may be gone), yet the filter keeps
  // no reference on its graph, which owns it.
  ScopedLock hold(&event_lock_);
  IMediaEventSink* sink = event_sink_;
  if (!sink) return E_NOTIMPL;
  return sink->Notify(code, param1, param2);
}

bool FilterBase::IsPausedOrRunning() const {
  const FILTER_STATE state = State();
  return state == State_Paused || state == State_Running;
}

HRESULT TT_STDCALL FilterBase::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = class_id_;
  return S_OK;
}

template <typename Hook>
HRESULT FilterBase::WalkConnectedPins(LONG end, bool every, Hook hook, LONG* failed_index) {
  HRESULT first_failure = S_OK;
  for (LONG i = 0; i < end; ++i) {
    PinBase* pin = PinAt(i);
    if (!pin || !pin->PeerPin()) continue;
    const HRESULT hr = hook(pin);
    if (FAILED(hr) && SUCCEEDED(first_failure)) {
      first_failure = hr;
      if (failed_index) *failed_index = i;
      if (!every) break;
    }
  }
  return first_failure;
}

namespace {

// The hooks that the walks call. Each states for the analysis that the
// pin's PinLock is held: it is the filter lock, which the walk requires.
HRESULT Deactivate(PinBase* pin) {
  pin->HeldAsPinLock();
  return pin->OnDeactivate();
}

HRESULT Activate(PinBase* pin) {
  pin->HeldAsPinLock();
  return pin->OnActivate();
}

}  // namespace

HRESULT TT_STDCALL FilterBase::Stop() {
  ScopedLock lock(filter_lock_);
  HRESULT first_failure = S_OK;
  if (State() != State_Stopped) first_failure = WalkConnectedPins(PinCount(), true, Deactivate);
  state_.store(State_Stopped, std::memory_order_release);
  return first_failure;
}

void FilterBase::DeactivateBefore(LONG failed_index) {
  WalkConnectedPins(failed_index, true, Deactivate);  // the activation failure is the one reported
}

HRESULT TT_STDCALL FilterBase::Pause() {
  ScopedLock lock(filter_lock_);
  if (State() == State_Stopped) {
    LONG failed_index = 0;
    const HRESULT hr = WalkConnectedPins(PinCount(), false, Activate, &failed_index);
    if (FAILED(hr)) {
      // The filter stays Stopped, and Stop would call no pin: the pins
      // already activated must not go on streaming unseen.
      DeactivateBefore(failed_index);
      return hr;
    }
  }
  state_.store(State_Paused, std::memory_order_release);
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::Run(REFERENCE_TIME start) {
  ScopedLock lock(filter_lock_);
  {
    ScopedLock info(&info_lock_);
    run_start_ = start;
  }
  if (State() == State_Stopped) {
    // Through the interface, so a derived filter's own Pause runs too.
    const HRESULT hr = static_cast<IBaseFilter*>(this)->Pause();
    if (FAILED(hr)) return hr;
  }
  if (State() != State_Running) {
    const HRESULT hr = WalkConnectedPins(PinCount(), false, [start](PinBase* pin) {
      pin->HeldAsPinLock();
      return pin->OnRunStart(start);
    });
    if (FAILED(hr)) return hr;
  }
  state_.store(State_Running, std::memory_order_release);
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::GetState(DWORD /*timeout_ms*/, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::SetSyncSource(IReferenceClock* clock) {
  RefPtr<IReferenceClock> incoming = RefPtr<IReferenceClock>::CopyOf(clock);
  {
    ScopedLock hold(&info_lock_);
    std::swap(incoming, clock_);
  }
  // The old clock is released outside the lock: its last Release may run
  // anything.
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  ScopedLock hold(&info_lock_);
  return clock_.CopyTo(clock);
}

HRESULT TT_STDCALL FilterBase::EnumPins(IEnumPins** enumerator) {
  if (!enumerator) return E_POINTER;
  return PinEnumerator::Create(this, nullptr, enumerator);
}

HRESULT TT_STDCALL FilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  // JoinFilterGraph frees and replaces the name and the graph under the
  // info lock; copying under it too means never reading a freed name. A
  // leaf lock, so a peer may ask from its streaming thread while a Stop
  // holds the filter lock.
  ScopedLock hold(&info_lock_);
  CopyWideBounded(info->achName, sizeof(info->achName) / sizeof(info->achName[0]), name_.Get());
  return CopyOut(graph_, &info->pGraph);
}

HRESULT TT_STDCALL FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // Everything that calls out or allocates happens before the locks.
  IMediaEventSink* sink = nullptr;
  if (graph) {
    if (FAILED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) sink = nullptr;
    // The graph owns the filter, so the sink is held without a reference.
    if (sink) sink->Release();
  }
  OwnedName copy(DuplicateWide(name));
  {
    // Waits for a Notify in progress: once this returns, no event reaches
    // the graph that the filter left. The sink is replaced in one step, so
    // a rejoin loses no event to a moment without one.
    ScopedLock events(&event_lock_);
    event_sink_ = sink;
  }
  OwnedName old_name;  // freed after the lock
  {
    ScopedLock hold(&info_lock_);
    graph_ = graph;
    old_name = std::move(name_);
    name_ = std::move(copy);
  }
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::QueryVendorInfo(LPWSTR* /*vendor_info*/) { return E_NOTIMPL; }

HRESULT TT_STDCALL FilterBase::Register() {
  const FilterSetupRecord* record = SetupRecord();
  if (!record) return S_FALSE;
  // Registration through a live filter is best effort.
  RegisterWithNewMapper1(*record, TRUE);
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::Unregister() {
  const FilterSetupRecord* record = SetupRecord();
  if (!record) return S_FALSE;
  // A filter that was never registered is as unregistered as it gets.
  return NotFoundIsSuccess(RegisterWithNewMapper1(*record, FALSE));
}

}  // namespace tacitune
