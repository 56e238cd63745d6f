// OutputPinBase: the PinBase of a pin that sends samples downstream.
//
// On top of a media type, an output connection needs the peer's
// IMemInputPin (taken when the peer is vetted) and an allocator agreed when
// the connection is finished: the peer's own if it can be sized and the
// peer takes it back, otherwise a platform memory allocator. How big and how
// many the buffers are is the derived pin's SizeBuffers.
//
// Locks: none of its own. allocator_ and peer_input_pin_ are set and
// cleared only inside Connect, ReceiveConnection and Disconnect, under
// PinLock (the filter lock), so the peer's allocator calls are made with the
// filter lock held. The delivery operations run on a worker thread while the
// filter is paused or running, when the connection cannot change, and take
// no lock.
#pragma once

#include "com/ref_ptr.h"
#include "framework/pin_base.h"
#include "platform/platform.h"

namespace tacitune {

class OutputPinBase : public PinBase {
 public:
  OutputPinBase(FilterBase* owner, CRITICAL_SECTION* pin_lock, const WCHAR* name);

  // Virtual operations, in slot order after PinBase's.
  // Agrees an allocator with `input_pin` and stores it, with one
  // reference, in *allocator (left null on failure).
  virtual HRESULT ChooseAllocator(IMemInputPin* input_pin, IMemAllocator** allocator);
  // Sets the allocator's properties from `request` (which it may change).
  virtual HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // An empty sample from the agreed allocator; E_NOINTERFACE without one.
  virtual HRESULT AcquireBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
  // Hands a filled sample to the peer; VFW_E_NOT_CONNECTED without one.
  virtual HRESULT SendSample(IMediaSample* sample);
  // A new platform memory allocator.
  virtual HRESULT CreateOwnAllocator(IMemAllocator** allocator);
  // Notices forwarded to the peer pin; VFW_E_NOT_CONNECTED without one.
  virtual HRESULT SendEndOfStream();
  virtual HRESULT SendBeginFlush();
  virtual HRESULT SendEndFlush();
  virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // PinBase
  HRESULT VetPeer(IPin* peer) override;
  HRESULT ReleasePeer() override;
  HRESULT FinishConnection(IPin* peer) override;
  // Commit and decommit the agreed allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;

  // An output pin receives no stream notices.
  HRESULT TT_STDCALL EndOfStream() override;
  HRESULT TT_STDCALL BeginFlush() override;
  HRESULT TT_STDCALL EndFlush() override;

  IMemAllocator* Allocator() const { return allocator_.Get(); }
  IMemInputPin* PeerInputPin() const { return peer_input_pin_.Get(); }

 private:
  RefPtr<IMemAllocator> allocator_;
  RefPtr<IMemInputPin> peer_input_pin_;
};

}  // namespace tacitune
