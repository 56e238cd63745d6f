// PinBase: the generic pin behind IPin and IQualityControl, and connection
// negotiation.
//
// A pin belongs to one filter and shares its identity and lifetime: the
// pin's InnerAddRef and InnerRelease act on the filter's IBaseFilter, and
// the filter destroys the pin. Everything that depends on the kind of pin is
// reached through the virtual operations below (an output pin adds the
// allocator and delivery, a streaming pin its worker and offered types).
//
// Locks (order and meaning: framework/lock_order.h): PinLock is the owner
// filter's FilterLock. Connect, ReceiveConnection and Disconnect hold it
// throughout, including every call into the peer during negotiation, and
// the hooks below that say so run with it held. connection_lock_, a leaf of
// the pin's own, guards the connection fields (written with both locks
// held) and the last segment, so the queries a peer may make from its
// streaming thread (ConnectedTo, ConnectionMediaType, QueryAccept,
// EnumMediaTypes, QueryPinInfo, ...) never wait for the filter lock.
#pragma once

#include <atomic>

#include "com/component.h"
#include "com/scoped_lock.h"
#include "com/wide_string.h"
#include "framework/lock_order.h"
#include "framework/media_type.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune {

class FilterBase;

class PinBase : public ComponentBase, public IPin, public IQualityControl {
 public:
  // `name` is copied (none when null or memory is short); `pin_lock` is the
  // owner filter's FilterLock.
  PinBase(FilterBase* owner, CriticalSection* pin_lock, const WCHAR* name, PIN_DIRECTION direction);
  ~PinBase() override;

  // Virtual operations, added to ComponentBase's. Each says what is held
  // when it runs and on which thread.
  // Version of the offered-type list, compared by the type enumerator. Any
  // thread, no lock held. Always 1 here: a pin whose offered types change
  // counts their versions in its override.
  virtual LONG TypeListVersion();
  // The filter's state changes, for a connected pin: on the client thread
  // of Stop, Pause and Run, with the filter lock (PinLock) held.
  virtual HRESULT OnActivate() TT_REQUIRES(pin_lock_) = 0;
  virtual HRESULT OnDeactivate() TT_REQUIRES(pin_lock_) = 0;
  virtual HRESULT OnRunStart(REFERENCE_TIME start) TT_REQUIRES(pin_lock_);
  // S_OK exactly when the pin accepts `type`. Any thread, the worker's
  // included (a peer's QueryAccept from Receive), with or without the
  // filter lock: it must not take the filter lock.
  virtual HRESULT AcceptsType(const AM_MEDIA_TYPE& type) = 0;
  // Records an accepted type as the connection type. E_OUTOFMEMORY when
  // the copy could not get its format block; the attempt then fails rather
  // than connect with a type the peer never agreed to. During negotiation,
  // with the filter lock held.
  virtual HRESULT ApplyType(const AM_MEDIA_TYPE& type) TT_REQUIRES(pin_lock_);
  // First step of every attempt: the direction test. Filter lock held.
  virtual HRESULT VetPeer(IPin* peer) TT_REQUIRES(pin_lock_);
  // Undoes what VetPeer and FinishConnection took from the peer; harmless
  // when repeated. Filter lock held.
  virtual HRESULT ReleasePeer() TT_REQUIRES(pin_lock_) = 0;
  // Last step of a connection. Filter lock held.
  virtual HRESULT FinishConnection(IPin* peer) TT_REQUIRES(pin_lock_) = 0;
  // The type at `position` of the pin's own list; VFW_S_NO_MORE_ITEMS past
  // its end. Any thread (a peer enumerating from Receive), with or without
  // the filter lock: it must not take the filter lock.
  virtual HRESULT OfferedType(LONG position, OwnedMediaType& type) = 0;

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;
  ULONG InnerAddRef() override;
  ULONG InnerRelease() override;

  // The connected pin, or null; a pin is connected exactly when it is set.
  // No reference is added: the pointer stays valid while the filter lock
  // is held or the filter is paused or running (lock_order.h).
  IPin* PeerPin() const TT_EXCLUDES(connection_lock_);
  FilterBase* OwnerFilter() const { return owner_filter_; }
  CriticalSection* PinLock() const TT_RETURN_CAPABILITY(pin_lock_) { return pin_lock_; }
  // The caller holds its filter's lock, which is this pin's PinLock: the
  // analysis cannot see that the filter's pointer and the pin's name the
  // same lock, so the filter's walks say it here.
  void HeldAsPinLock() const TT_ASSERT_CAPABILITY(pin_lock_) {}
  PIN_DIRECTION Direction() const { return direction_; }
  const WCHAR* PinName() const { return pin_name_.Get(); }
  // Written only with both the filter lock and the connection lock held,
  // so a holder of the filter lock reads it without the other.
  const OwnedMediaType& ConnectionType() const TT_REQUIRES(pin_lock_) TT_NO_THREAD_SAFETY_ANALYSIS {
    return connection_type_;
  }
  IPin* AsPin() { return this; }
  // What NewSegment and SetSink stored.
  REFERENCE_TIME SegmentStart() const TT_EXCLUDES(connection_lock_);
  REFERENCE_TIME SegmentStop() const TT_EXCLUDES(connection_lock_);
  double SegmentRate() const TT_EXCLUDES(connection_lock_);
  IQualityControl* QualitySink() const { return quality_sink_.load(std::memory_order_acquire); }
  IQualityControl* AsQualityControl() { return this; }

  TACITUNE_FORWARD_UNKNOWN_TO_OUTER

  // IPin (QueryId is the streaming pin's; EndOfStream, BeginFlush and
  // EndFlush the output pin's)
  HRESULT TT_STDCALL Connect(IPin* receive_pin, const AM_MEDIA_TYPE* requested) override;
  HRESULT TT_STDCALL ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL Disconnect() override;
  HRESULT TT_STDCALL ConnectedTo(IPin** pin) override;
  HRESULT TT_STDCALL ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL QueryPinInfo(PIN_INFO* info) override;
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT TT_STDCALL QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes** enumerator) override;
  HRESULT TT_STDCALL QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT TT_STDCALL NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IQualityControl
  HRESULT TT_STDCALL Notify(IBaseFilter* sender, Quality quality) override;
  HRESULT TT_STDCALL SetSink(IQualityControl* sink) override;

 protected:
  // Negotiation steps, run under PinLock.
  HRESULT NegotiateType(IPin* receive_pin, const AM_MEDIA_TYPE* requested) TT_REQUIRES(pin_lock_);
  HRESULT TryOfferedTypes(IPin* receive_pin, const AM_MEDIA_TYPE* requested, IEnumMediaTypes* types)
      TT_REQUIRES(pin_lock_);
  HRESULT TryConnectionType(IPin* receive_pin, const AM_MEDIA_TYPE& type) TT_REQUIRES(pin_lock_);

  bool OwnerStopped() const;

  // The leaf lock of the connection fields; derived pins guard theirs with
  // it too (an output pin's allocator and peer IMemInputPin).
  mutable CriticalSection connection_lock_ TT_ACQUIRED_AFTER(pin_lock_);

 private:
  // Sets or clears the peer (clearing releases it outside the leaf lock).
  void SetPeer(IPin* peer) TT_REQUIRES(pin_lock_) TT_EXCLUDES(connection_lock_);
  void ClearPeer() TT_REQUIRES(pin_lock_) TT_EXCLUDES(connection_lock_);
  // Drops what an attempt took: ReleasePeer, then the peer reference.
  void UndoAttempt() TT_REQUIRES(pin_lock_);

  OwnedName pin_name_;  // ordinary heap, or null; fixed after construction
  RefPtr<IPin> peer_pin_ TT_GUARDED_BY(connection_lock_);
  OwnedMediaType connection_type_ TT_GUARDED_BY(connection_lock_);
  PIN_DIRECTION direction_;
  CriticalSection* pin_lock_;
  FilterBase* owner_filter_;                             // no reference held
  std::atomic<IQualityControl*> quality_sink_{nullptr};  // no reference held; read by no pin here
  REFERENCE_TIME segment_start_ TT_GUARDED_BY(connection_lock_) = 0;
  REFERENCE_TIME segment_stop_ TT_GUARDED_BY(connection_lock_) = 0x7FFFFFFFFFFFFFFFLL;
  double segment_rate_ TT_GUARDED_BY(connection_lock_) = 1.0;
};

}  // namespace tacitune
