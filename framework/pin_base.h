// PinBase: the generic pin behind IPin and IQualityControl, and connection
// negotiation.
//
// A pin belongs to one filter and shares its identity and lifetime: the
// pin's InnerAddRef and InnerRelease act on the filter's IBaseFilter, and
// the filter destroys the pin. Everything that depends on the kind of pin is
// reached through the virtual operations below (an output pin adds the
// allocator and delivery, a streaming pin its worker and offered types).
//
// Locks: PinLock is the owner filter's FilterLock. It guards peer_pin_,
// connection_type_ and quality_sink_, and whatever VetPeer, FinishConnection
// and ReleasePeer set up. Connect, ReceiveConnection, Disconnect,
// ConnectionMediaType and SetSink hold it throughout, including every call
// into the peer during negotiation. The connection changes only while the
// filter is stopped, so readers without the lock (ConnectedTo, the filter's
// walks, the worker's delivery) see it fixed while samples flow.
#pragma once

#include "com/component.h"
#include "com/ref_ptr.h"
#include "framework/media_type.h"
#include "platform/platform.h"

namespace tacitune {

class FilterBase;

class PinBase : public ComponentBase, public IPin, public IQualityControl {
 public:
  // `name` is copied (none when null or memory is short); `pin_lock` is the
  // owner filter's FilterLock.
  PinBase(FilterBase* owner, CRITICAL_SECTION* pin_lock, const WCHAR* name, PIN_DIRECTION direction);
  ~PinBase() override;

  // Virtual operations, in slot order after ComponentBase's.
  // Version of the offered-type list, compared by the type enumerator.
  virtual LONG TypeListVersion();
  // The filter's state changes, for a connected pin.
  virtual HRESULT OnActivate() = 0;
  virtual HRESULT OnDeactivate() = 0;
  virtual HRESULT OnRunStart(REFERENCE_TIME start);
  // S_OK exactly when the pin accepts `type`.
  virtual HRESULT AcceptsType(const AM_MEDIA_TYPE& type) = 0;
  // Records an accepted type as the connection type. E_OUTOFMEMORY when
  // the copy could not get its format block; the attempt then fails rather
  // than connect with a type the peer never agreed to.
  virtual HRESULT ApplyType(const AM_MEDIA_TYPE& type);
  // First step of every attempt: the direction test.
  virtual HRESULT VetPeer(IPin* peer);
  // Undoes what VetPeer and FinishConnection took from the peer; harmless
  // when repeated.
  virtual HRESULT ReleasePeer() = 0;
  // Last step of a connection.
  virtual HRESULT FinishConnection(IPin* peer) = 0;
  // The type at `position` of the pin's own list; VFW_S_NO_MORE_ITEMS past
  // its end.
  virtual HRESULT OfferedType(LONG position, OwnedMediaType& type) = 0;

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;
  ULONG InnerAddRef() override;
  ULONG InnerRelease() override;

  // The connected pin, or null; a pin is connected exactly when it is set.
  IPin* PeerPin() const { return peer_pin_.Get(); }
  FilterBase* OwnerFilter() const { return owner_filter_; }
  CRITICAL_SECTION* PinLock() const { return pin_lock_; }
  PIN_DIRECTION Direction() const { return direction_; }
  const WCHAR* PinName() const { return pin_name_; }
  const OwnedMediaType& ConnectionType() const { return connection_type_; }
  IPin* AsPin() { return this; }
  // What NewSegment and SetSink stored.
  REFERENCE_TIME SegmentStart() const { return segment_start_; }
  REFERENCE_TIME SegmentStop() const { return segment_stop_; }
  double SegmentRate() const { return segment_rate_; }
  IQualityControl* QualitySink() const { return quality_sink_; }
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
  HRESULT NegotiateType(IPin* receive_pin, const AM_MEDIA_TYPE* requested);
  HRESULT TryOfferedTypes(IPin* receive_pin, const AM_MEDIA_TYPE* requested, IEnumMediaTypes* types);
  HRESULT TryConnectionType(IPin* receive_pin, const AM_MEDIA_TYPE& type);

  bool OwnerStopped() const;

 private:
  // Drops what an attempt took: ReleasePeer, then the peer reference.
  void UndoAttempt();

  WCHAR* pin_name_;  // ordinary heap, or null
  RefPtr<IPin> peer_pin_;
  OwnedMediaType connection_type_;
  PIN_DIRECTION direction_;
  CRITICAL_SECTION* pin_lock_;
  FilterBase* owner_filter_;                 // no reference held
  IQualityControl* quality_sink_ = nullptr;  // no reference held
  LONG type_list_revision_ = 1;
  REFERENCE_TIME segment_start_ = 0;
  REFERENCE_TIME segment_stop_ = 0x7FFFFFFFFFFFFFFFLL;
  double segment_rate_ = 1.0;
};

}  // namespace tacitune
