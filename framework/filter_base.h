// FilterBase: the generic filter behind IBaseFilter (with IMediaFilter and
// IPersist) and IAMovieSetup, for filters whose pins are PinBase pins.
//
// It keeps the filter's state, clock, graph membership and name, and moves
// the connected pins through Stopped, Paused and Running. It does not store
// the pins: a derived filter supplies PinCount, PinAt and FindPin.
//
// Locks: FilterLock (a reentrant critical section owned by the derived
// filter) guards state_ (written only under it), clock_, run_start_, name_,
// graph_ and event_sink_, and is the lock of every pin's connection. Stop,
// Pause and Run hold it while they call the pins. GetState, CurrentStreamTime
// and RaiseGraphEvent read single words without it. Lock order: the filter
// lock comes before every other lock of the filter and its pins.
#pragma once

#include <atomic>

#include "com/component.h"
#include "com/ref_ptr.h"
#include "platform/platform.h"
#include "registration/filter_setup.h"

namespace tacitune {

class PinBase;

class FilterBase : public ComponentBase, public IBaseFilter, public IAMovieSetup {
 public:
  // `filter_lock` belongs to the derived filter, which initialises it in its
  // own constructor and deletes it in its destructor.
  FilterBase(IUnknown* outer, CRITICAL_SECTION* filter_lock, REFCLSID class_id);
  ~FilterBase() override;

  // Virtual operations, in slot order after ComponentBase's.
  // The clock's time less the run start time; VFW_E_NO_CLOCK without one.
  virtual HRESULT CurrentStreamTime(REFERENCE_TIME* time);
  // Compared by the pin enumerator with what it saw last.
  virtual LONG PinSetVersion();
  virtual LONG PinCount() = 0;
  // A pin for every index from 0 to PinCount() - 1, otherwise null.
  virtual PinBase* PinAt(LONG index) = 0;
  // What IAMovieSetup registers; null means nothing to register.
  virtual const FilterSetupRecord* SetupRecord();

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;

  // Notify on the graph's event sink; E_NOTIMPL without one. No lock.
  HRESULT RaiseGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Paused or running, read under the filter lock.
  bool IsPausedOrRunning();

  FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
  CRITICAL_SECTION* FilterLock() const { return filter_lock_; }
  IBaseFilter* AsBaseFilter() { return this; }
  REFERENCE_TIME RunStartTime() const { return run_start_; }

  TACITUNE_FORWARD_UNKNOWN_TO_OUTER

  // IPersist
  HRESULT TT_STDCALL GetClassID(CLSID* clsid) override;
  // IMediaFilter
  HRESULT TT_STDCALL Stop() override;
  HRESULT TT_STDCALL Pause() override;
  HRESULT TT_STDCALL Run(REFERENCE_TIME start) override;
  HRESULT TT_STDCALL GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  HRESULT TT_STDCALL SetSyncSource(IReferenceClock* clock) override;
  HRESULT TT_STDCALL GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter (FindPin is the derived filter's)
  HRESULT TT_STDCALL EnumPins(IEnumPins** enumerator) override;
  HRESULT TT_STDCALL QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT TT_STDCALL JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT TT_STDCALL QueryVendorInfo(LPWSTR* vendor_info) override;
  // IAMovieSetup
  HRESULT TT_STDCALL Register() override;
  HRESULT TT_STDCALL Unregister() override;

 private:
  HRESULT UpdateMapper(const FilterSetupRecord& record, BOOL do_register);

  std::atomic<FILTER_STATE> state_{State_Stopped};
  RefPtr<IReferenceClock> clock_;
  REFERENCE_TIME run_start_ = 0;
  CLSID class_id_;
  CRITICAL_SECTION* filter_lock_;
  WCHAR* name_ = nullptr;                  // ordinary heap
  IFilterGraph* graph_ = nullptr;          // no reference held
  IMediaEventSink* event_sink_ = nullptr;  // no reference held
  LONG pin_set_version_ = 1;
};

}  // namespace tacitune
