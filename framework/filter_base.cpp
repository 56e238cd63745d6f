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
  FreeWide(name_);
  name_ = nullptr;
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

LONG FilterBase::PinSetVersion() { return pin_set_version_; }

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

HRESULT TT_STDCALL FilterBase::Stop() {
  ScopedLock lock(filter_lock_);
  HRESULT first_failure = S_OK;
  if (State() != State_Stopped) {
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      PinBase* pin = PinAt(i);
      if (!pin || !pin->PeerPin()) continue;
      pin->HeldAsPinLock();
      const HRESULT hr = pin->OnDeactivate();
      if (FAILED(hr) && SUCCEEDED(first_failure)) first_failure = hr;
    }
  }
  state_.store(State_Stopped, std::memory_order_release);
  return first_failure;
}

void FilterBase::DeactivateBefore(LONG failed_index) {
  for (LONG i = 0; i < failed_index; ++i) {
    PinBase* pin = PinAt(i);
    if (!pin || !pin->PeerPin()) continue;
    pin->HeldAsPinLock();
    pin->OnDeactivate();  // the activation failure is the one reported
  }
}

HRESULT TT_STDCALL FilterBase::Pause() {
  ScopedLock lock(filter_lock_);
  if (State() == State_Stopped) {
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      PinBase* pin = PinAt(i);
      if (!pin || !pin->PeerPin()) continue;
      pin->HeldAsPinLock();
      const HRESULT hr = pin->OnActivate();
      if (FAILED(hr)) {
        // The filter stays Stopped, and Stop would call no pin: the pins
        // already activated must not go on streaming unseen.
        DeactivateBefore(i);
        return hr;
      }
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
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      PinBase* pin = PinAt(i);
      if (!pin || !pin->PeerPin()) continue;
      pin->HeldAsPinLock();
      const HRESULT hr = pin->OnRunStart(start);
      if (FAILED(hr)) return hr;
    }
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
  IReferenceClock* current = clock_.Get();
  if (current) current->AddRef();
  *clock = current;
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::EnumPins(IEnumPins** enumerator) {
  if (!enumerator) return E_POINTER;
  PinEnumerator* created = new (std::nothrow) PinEnumerator(this, nullptr);
  *enumerator = created;
  return created ? S_OK : E_OUTOFMEMORY;
}

HRESULT TT_STDCALL FilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  // JoinFilterGraph frees and replaces the name and the graph under the
  // info lock; copying under it too means never reading a freed name. A
  // leaf lock, so a peer may ask from its streaming thread while a Stop
  // holds the filter lock.
  ScopedLock hold(&info_lock_);
  CopyWideBounded(info->achName, sizeof(info->achName) / sizeof(info->achName[0]), name_);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // Everything that calls out or allocates happens before the locks.
  IMediaEventSink* sink = nullptr;
  if (graph) {
    if (FAILED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) sink = nullptr;
    // The graph owns the filter, so the sink is held without a reference.
    if (sink) sink->Release();
  }
  WCHAR* copy = DuplicateWide(name);
  {
    // Waits for a Notify in progress: once this returns, no event reaches
    // the graph that the filter left. The sink is replaced in one step, so
    // a rejoin loses no event to a moment without one.
    ScopedLock events(&event_lock_);
    event_sink_ = sink;
  }
  WCHAR* old_name = nullptr;
  {
    ScopedLock hold(&info_lock_);
    graph_ = graph;
    old_name = name_;
    name_ = copy;
  }
  FreeWide(old_name);
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::QueryVendorInfo(LPWSTR* /*vendor_info*/) { return E_NOTIMPL; }

HRESULT FilterBase::UpdateMapper(const FilterSetupRecord& record, BOOL do_register) {
  const HRESULT init = CoInitialize(nullptr);
  IFilterMapper* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr) && mapper) {
    hr = RegisterWithMapper1(record, mapper, do_register);
    mapper->Release();
  }
  CoFreeUnusedLibraries();
  // Only a CoInitialize that succeeded (S_OK or S_FALSE) is balanced: after
  // RPC_E_CHANGED_MODE an uninitialise would end the caller's apartment.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

HRESULT TT_STDCALL FilterBase::Register() {
  const FilterSetupRecord* record = SetupRecord();
  if (!record) return S_FALSE;
  // Registration through a live filter is best effort.
  UpdateMapper(*record, TRUE);
  return S_OK;
}

HRESULT TT_STDCALL FilterBase::Unregister() {
  const FilterSetupRecord* record = SetupRecord();
  if (!record) return S_FALSE;
  const HRESULT hr = UpdateMapper(*record, FALSE);
  // A filter that was never registered is as unregistered as it gets.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return S_OK;
  return hr;
}

}  // namespace tacitune
