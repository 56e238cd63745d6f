// SinkPin: the smallest downstream input pin that a source can stream into.
// It accepts every connection and every sample at once and signals an event
// at end-of-stream. By default it has no allocator of its own, so the source
// takes the platform's memory allocator; given one, it offers that one
// instead. What it costs per sample is a counter bumped by a plain load and
// store (the streaming thread is its only writer), so a benchmark through it
// measures the source's own path.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace tacitune::bench {

class SinkPin final : public IPin, public IMemInputPin {
 public:
  // `allocator` (not owned; it outlives the pin) is offered by GetAllocator.
  explicit SinkPin(IMemAllocator* allocator = nullptr)
      : end_of_stream_(CreateEventA(nullptr, FALSE, FALSE, nullptr)), allocator_(allocator) {}
  ~SinkPin() {
    if (peer_ != nullptr) peer_->Release();
    CloseHandle(end_of_stream_);
  }
  SinkPin(const SinkPin&) = delete;
  SinkPin& operator=(const SinkPin&) = delete;

  // Waits for end-of-stream; false when it did not come in time.
  bool WaitEndOfStream(DWORD milliseconds) {
    return WaitForSingleObject(end_of_stream_, milliseconds) == WAIT_OBJECT_0;
  }
  long long Received() const { return received_.load(std::memory_order_relaxed); }
  void ClearReceived() { received_.store(0, std::memory_order_relaxed); }
  IPin* AsPin() { return static_cast<IPin*>(this); }

  // IUnknown. The benchmark owns the pin; the count only has to balance.
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IMemInputPin) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG TT_STDCALL AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG TT_STDCALL Release() override { return references_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  // IPin
  HRESULT TT_STDCALL Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT TT_STDCALL ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    peer_ = connector;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT TT_STDCALL Disconnect() override {
    if (peer_ == nullptr) return S_FALSE;
    peer_->Release();
    peer_ = nullptr;
    return S_OK;
  }
  HRESULT TT_STDCALL ConnectedTo(IPin** pin) override {
    if (pin == nullptr) return E_POINTER;
    *pin = peer_;
    if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT TT_STDCALL ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryPinInfo(PIN_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->pFilter = nullptr;
    info->dir = PINDIR_INPUT;
    info->achName[0] = 0;
    return S_OK;
  }
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT TT_STDCALL QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  // No types of its own: the source offers its one.
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EndOfStream() override {
    SetEvent(end_of_stream_);
    return S_OK;
  }
  HRESULT TT_STDCALL BeginFlush() override { return S_OK; }
  HRESULT TT_STDCALL EndFlush() override { return S_OK; }
  HRESULT TT_STDCALL NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin
  HRESULT TT_STDCALL GetAllocator(IMemAllocator** allocator) override {
    if (allocator == nullptr) return E_POINTER;
    *allocator = allocator_;
    if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
    allocator_->AddRef();
    return S_OK;
  }
  HRESULT TT_STDCALL NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  HRESULT TT_STDCALL GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Receive(IMediaSample*) override {
    received_.store(received_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return S_OK;
  }
  HRESULT TT_STDCALL ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override {
    if (processed != nullptr) *processed = 0;
    for (LONG i = 0; i < count; ++i) {
      Receive(samples[i]);
      if (processed != nullptr) ++*processed;
    }
    return S_OK;
  }
  HRESULT TT_STDCALL ReceiveCanBlock() override { return S_FALSE; }

 private:
  std::atomic<ULONG> references_{1};
  std::atomic<long long> received_{0};
  IPin* peer_ = nullptr;  // counted while connected
  const HANDLE end_of_stream_;
  IMemAllocator* const allocator_;
};

}  // namespace tacitune::bench
