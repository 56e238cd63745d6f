/*
 * Gives an output pin its transport: the peer's sample input and an agreed allocator, both
 * obtained during negotiation and then used for delivery. VetPeer must store the input interface
 * before FinishConnection runs, because choosing an allocator needs it. Each change swaps the
 * owning reference and its atomic copy together under the connection lock, and ReleasePeer clears
 * both pairs. Buffers and samples then go through the atomic copies, while stream notices go to
 * the peer pin itself.
 */
#include "framework/output_pin_base.h"

#include <utility>

#include "com/scoped_lock.h"
#include "platform/functions.h"

namespace tacitune {

OutputPinBase::OutputPinBase(FilterBase* owner, CriticalSection* pin_lock, const WCHAR* name)
    : PinBase(owner, pin_lock, name, PINDIR_OUTPUT) {}

IMemAllocator* OutputPinBase::Allocator() const { return current_allocator_.load(std::memory_order_acquire); }

IMemInputPin* OutputPinBase::PeerInputPin() const { return current_input_pin_.load(std::memory_order_acquire); }

HRESULT OutputPinBase::VetPeer(IPin* peer) {
  HRESULT hr = PinBase::VetPeer(peer);
  if (FAILED(hr)) return hr;
  // Asked outside the leaf lock, stored under it.
  RefPtr<IMemInputPin> input_pin;
  hr = peer->QueryInterface(IID_IMemInputPin, input_pin.PutVoid());
  if (FAILED(hr)) input_pin.Reset();
  // Read before the swap, after which input_pin holds the previous reference instead. It also
  // catches a query that succeeded but gave null, answered with E_NOINTERFACE.
  const bool found = static_cast<bool>(input_pin);
  {
    ScopedLock hold(&connection_lock_);
    std::swap(peer_input_pin_, input_pin);
    current_input_pin_.store(peer_input_pin_.Get(), std::memory_order_release);
  }
  if (FAILED(hr)) return hr;
  return found ? S_OK : E_NOINTERFACE;
}

// Safe to repeat: when a failed VetPeer makes both TryConnectionType and Connect call this, the
// second call merely swaps nulls. The peer pin reference stays for ClearPeer to drop.
HRESULT OutputPinBase::ReleasePeer() {
  RefPtr<IMemAllocator> allocator;
  RefPtr<IMemInputPin> input_pin;
  {
    ScopedLock hold(&connection_lock_);
    std::swap(allocator, allocator_);
    std::swap(input_pin, peer_input_pin_);
    current_allocator_.store(nullptr, std::memory_order_release);
    current_input_pin_.store(nullptr, std::memory_order_release);
  }
  // Released here, outside the leaf lock.
  return S_OK;
}

HRESULT OutputPinBase::FinishConnection(IPin* /*peer*/) {
  RefPtr<IMemAllocator> chosen;
  const HRESULT hr = ChooseAllocator(PeerInputPin(), chosen.Put());
  // Declared after chosen, so it is destroyed first: the lock is gone before chosen releases the
  // allocator swapped out. After a failure chosen is null, which clears the field.
  ScopedLock hold(&connection_lock_);
  std::swap(allocator_, chosen);
  current_allocator_.store(allocator_.Get(), std::memory_order_release);
  return hr;
}

HRESULT OutputPinBase::ChooseAllocator(IMemInputPin* input_pin, IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  if (!input_pin) return VFW_E_NOT_CONNECTED;

  ALLOCATOR_PROPERTIES request{0, 0, 0, 0};
  // A pin without requirements leaves the zeros, so its answer is not
  // consulted.
  input_pin->GetAllocatorRequirements(&request);
  // An alignment of 1 means no constraint; zero is no usable alignment.
  if (request.cbAlign == 0) request.cbAlign = 1;

  // Sizes the candidate in *allocator and offers it to the peer. A candidate
  // that fails anywhere is released; a success that handed over no
  // allocator counts as E_NOINTERFACE.
  auto offer = [&](HRESULT hr) TT_REQUIRES(PinLock()) -> HRESULT {
    if (SUCCEEDED(hr) && *allocator) {
      hr = SizeBuffers(*allocator, &request);
      // FALSE tells the peer that the samples are not read-only.
      if (SUCCEEDED(hr)) hr = input_pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
    if (*allocator) {
      (*allocator)->Release();
      *allocator = nullptr;
    }
    // A peer answering S_OK with a null allocator yields E_NOINTERFACE here, while a failure code
    // passes through unchanged.
    return FAILED(hr) ? hr : E_NOINTERFACE;
  };

  // The peer's own allocator first.
  if (SUCCEEDED(offer(input_pin->GetAllocator(allocator)))) return S_OK;
  // Then one of the platform's, sized from the record as the first
  // SizeBuffers left it; its failure is the one reported.
  return offer(CreateOwnAllocator(allocator));
}

HRESULT OutputPinBase::AcquireBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
  IMemAllocator* allocator = Allocator();
  if (!allocator) return E_NOINTERFACE;
  // GetBuffer may block until a sample is free; the Decommit in OnDeactivate makes such a wait
  // fail, letting the worker thread finish.
  return allocator->GetBuffer(sample, start, end, flags);
}

HRESULT OutputPinBase::SendSample(IMediaSample* sample) {
  IMemInputPin* input_pin = PeerInputPin();
  if (!input_pin) return VFW_E_NOT_CONNECTED;
  return input_pin->Receive(sample);
}

HRESULT OutputPinBase::CreateOwnAllocator(IMemAllocator** allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

HRESULT OutputPinBase::SendEndOfStream() {
  // PeerPin drops the connection lock before returning, so the peer is called without it.
  IPin* peer = PeerPin();
  return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::SendBeginFlush() {
  IPin* peer = PeerPin();
  return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::SendEndFlush() {
  IPin* peer = PeerPin();
  return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* peer = PeerPin();
  return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::OnActivate() {
  IMemAllocator* allocator = Allocator();
  return allocator ? allocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT OutputPinBase::OnDeactivate() {
  IMemAllocator* allocator = Allocator();
  return allocator ? allocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

// NewSegment is not refused like these three; PinBase's version still records the values.
HRESULT TT_STDCALL OutputPinBase::EndOfStream() { return E_UNEXPECTED; }
HRESULT TT_STDCALL OutputPinBase::BeginFlush() { return E_UNEXPECTED; }
HRESULT TT_STDCALL OutputPinBase::EndFlush() { return E_UNEXPECTED; }

}  // namespace tacitune
