// OutputPinBase: the PinBase of a pin that sends samples downstream.
//
// On top of a media type, an output connection needs the peer's
// IMemInputPin (taken when the peer is vetted) and an allocator agreed when
// the connection is finished: the peer's own if it can be sized and the
// peer takes it back, otherwise a platform memory allocator. How big and how
// many the buffers are is the derived pin's SizeBuffers.
//
// Locks (framework/lock_order.h): none of its own. allocator_ and
// peer_input_pin_ are connection fields: set and cleared only inside
// Connect, ReceiveConnection and Disconnect, with the filter lock held (so
// the peer's allocator calls are made under it), and under the pin's
// connection lock. The delivery operations run on a worker thread while the
// filter is paused or running, when the connection cannot change; they read
// the pointer without a lock, from an atomic copy that every write of the
// field under the connection lock keeps equal to it, and call it: two
// locked reads per buffer cost nearly as much as the rest of the buffer loop's
// bookkeeping.
#pragma once

#include <atomic>

#include "framework/pin_base.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune {

class OutputPinBase : public PinBase {
 public:
  OutputPinBase(FilterBase* owner, CriticalSection* pin_lock, const WCHAR* name);

  // Virtual operations, added to PinBase's.
  // Agrees an allocator with `input_pin` and stores it, with one
  // reference, in *allocator (left null on failure). During negotiation,
  // filter lock held.
  virtual HRESULT ChooseAllocator(IMemInputPin* input_pin, IMemAllocator** allocator) TT_REQUIRES(PinLock());
  // Sets the allocator's properties from `request` (which it may change).
  // During negotiation, filter lock held.
  virtual HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) TT_REQUIRES(PinLock()) = 0;
  // An empty sample from the agreed allocator; E_NOINTERFACE without one.
  // On the worker thread, no lock held.
  virtual HRESULT AcquireBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
  // Hands a filled sample to the peer; VFW_E_NOT_CONNECTED without one.
  // On the worker thread, no lock held.
  virtual HRESULT SendSample(IMediaSample* sample);
  // A new platform memory allocator. During negotiation, filter lock held.
  virtual HRESULT CreateOwnAllocator(IMemAllocator** allocator) TT_REQUIRES(PinLock());
  // Notices forwarded to the peer pin; VFW_E_NOT_CONNECTED without one.
  // Any thread (the worker's for end-of-stream), no lock held.
  virtual HRESULT SendEndOfStream();
  virtual HRESULT SendBeginFlush();
  virtual HRESULT SendEndFlush();
  virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // PinBase
  HRESULT VetPeer(IPin* peer) TT_REQUIRES(PinLock()) override;
  HRESULT ReleasePeer() TT_REQUIRES(PinLock()) override;
  HRESULT FinishConnection(IPin* peer) TT_REQUIRES(PinLock()) override;
  // Commit and decommit the agreed allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT OnActivate() TT_REQUIRES(PinLock()) override;
  HRESULT OnDeactivate() TT_REQUIRES(PinLock()) override;

  // An output pin receives no stream notices.
  HRESULT TT_STDCALL EndOfStream() override;
  HRESULT TT_STDCALL BeginFlush() override;
  HRESULT TT_STDCALL EndFlush() override;

  // No reference added; valid as PeerPin is (lock_order.h). No lock taken.
  IMemAllocator* Allocator() const;
  IMemInputPin* PeerInputPin() const;

 private:
  // The owning references.
  RefPtr<IMemAllocator> allocator_ TT_GUARDED_BY(connection_lock_);
  RefPtr<IMemInputPin> peer_input_pin_ TT_GUARDED_BY(connection_lock_);
  // The same pointers, stored under connection_lock_ with each change of
  // the references and read without it.
  std::atomic<IMemAllocator*> current_allocator_{nullptr};
  std::atomic<IMemInputPin*> current_input_pin_{nullptr};
};

}  // namespace tacitune
