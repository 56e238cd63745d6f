// FilterBase: the generic filter behind IBaseFilter (with IMediaFilter and
// IPersist) and IAMovieSetup, for filters whose pins are PinBase pins.
//
// It keeps the filter's state, clock, graph membership and name, and moves
// the connected pins through Stopped, Paused and Running. It does not store
// the pins: a derived filter supplies PinCount, PinAt and FindPin.
//
// Locks (order and meaning: framework/lock_order.h): FilterLock, owned by
// the derived filter, serialises Stop, Pause and Run, which hold it while
// they call the pins; state_ is written only under it and read anywhere (it
// is atomic). info_lock_, a leaf, guards the name, the graph, the clock and
// the run start time. event_lock_ guards the event sink and is held across
// the sink's Notify. No operation that a peer or the worker may call waits
// for FilterLock.
#pragma once

#include <atomic>

#include "com/component.h"
#include "com/scoped_lock.h"
#include "com/wide_string.h"
#include "framework/lock_order.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "registration/filter_setup.h"

namespace tacitune {

class PinBase;

class FilterBase : public ComponentBase, public IBaseFilter, public IAMovieSetup {
 public:
  // `filter_lock` belongs to the derived filter (a member, so it lives from
  // the derived filter's construction to its destruction).
  FilterBase(IUnknown* outer, CriticalSection* filter_lock, REFCLSID class_id);
  ~FilterBase() override;

  // Virtual operations, added to ComponentBase's.
  // The clock's time less the run start time; VFW_E_NO_CLOCK without one.
  // Any thread; the clock is read with a reference under the info lock and
  // asked outside it.
  virtual HRESULT CurrentStreamTime(REFERENCE_TIME* time) TT_EXCLUDES(info_lock_);
  // Compared by the pin enumerator with what it saw last. Any thread, no
  // lock held. Always 1 here: a filter whose pin set changes after
  // construction counts its versions in its override.
  virtual LONG PinSetVersion();
  // PinCount and PinAt run on any thread, with or without the filter lock,
  // also on a worker thread (a peer enumerating pins from Receive), so they
  // must not take the filter lock.
  virtual LONG PinCount() = 0;
  // A pin for every index from 0 to PinCount() - 1, otherwise null.
  virtual PinBase* PinAt(LONG index) = 0;
  // What IAMovieSetup registers; null means nothing to register. Client
  // thread, no lock held.
  virtual const FilterSetupRecord* SetupRecord();

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;

  // Notify on the graph's event sink; E_NOTIMPL without one. Holds the
  // event lock across Notify (see lock_order.h), so it never reaches a graph
  // that JoinFilterGraph has already replaced.
  HRESULT RaiseGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2) TT_EXCLUDES(event_lock_);
  // Paused or running. The state is atomic and written only under the
  // filter lock, so a holder of that lock reads a value that cannot change.
  bool IsPausedOrRunning() const;

  FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
  CriticalSection* FilterLock() const TT_RETURN_CAPABILITY(filter_lock_) { return filter_lock_; }
  IBaseFilter* AsBaseFilter() { return this; }
  REFERENCE_TIME RunStartTime() const TT_EXCLUDES(info_lock_);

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
  // The walk of Stop, Pause and Run: `hook(pin)` on each connected pin
  // among the first `end` of the pin array, in order. It stops at the first
  // failure and returns it, with its index in *failed_index when asked,
  // unless `every` is set: then every pin is called and the first failure
  // is returned. The hook runs with the filter lock, which is the pins'
  // PinLock, held.
  template <typename Hook>
  HRESULT WalkConnectedPins(LONG end, bool every, Hook hook, LONG* failed_index = nullptr) TT_REQUIRES(filter_lock_);
  // After a walk's OnActivate failed at `failed_index`: deactivates the
  // connected pins before it again, so no pin stays active while the
  // filter reports Stopped.
  void DeactivateBefore(LONG failed_index) TT_REQUIRES(filter_lock_);

  std::atomic<FILTER_STATE> state_{State_Stopped};  // written under filter_lock_
  CLSID class_id_;
  CriticalSection* filter_lock_;
  // A leaf (framework/lock_order.h): after the filter lock and the event lock.
  mutable CriticalSection info_lock_ TT_ACQUIRED_AFTER(filter_lock_, event_lock_);
  RefPtr<IReferenceClock> clock_ TT_GUARDED_BY(info_lock_);
  REFERENCE_TIME run_start_ TT_GUARDED_BY(info_lock_) = 0;  // two words on 32-bit targets
  OwnedName name_ TT_GUARDED_BY(info_lock_);                // ordinary heap
  // No reference held: the graph owns the filter, and leaves it with
  // JoinFilterGraph(null) before it goes.
  IFilterGraph* graph_ TT_GUARDED_BY(info_lock_) = nullptr;
  CriticalSection event_lock_;
  IMediaEventSink* event_sink_ TT_GUARDED_BY(event_lock_) = nullptr;  // no reference held, as the graph
};

}  // namespace tacitune
