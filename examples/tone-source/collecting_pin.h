// CollectingPin: the smallest downstream input pin a host needs to stream a
// source filter: it accepts audio, asks for no allocator of its own (so the
// source brings the platform's memory allocator), and keeps what it
// receives: each sample's times and the bytes, and the end-of-stream
// notices. Host code, on the platform library.
//
// Threads: Receive and EndOfStream come on the source's worker thread; the
// host reads what was collected on its own, after WaitForEnd. One mutex
// guards it all; nothing is called out while it is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

class CollectingPin final : public tacitune::ComImplements<CollectingPin, IPin, IMemInputPin> {
 public:
  struct Times {
    REFERENCE_TIME start;
    REFERENCE_TIME end;
  };

  // True once end-of-stream came, false when `limit` passed first.
  bool WaitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock hold(lock_);
    return ended_.wait_for(hold, limit, [this] { return end_count_ > 0; });
  }
  std::vector<BYTE> Data() {
    std::lock_guard hold(lock_);
    return data_;
  }
  std::vector<Times> SampleTimes() {
    std::lock_guard hold(lock_);
    return times_;
  }
  int EndCount() {
    std::lock_guard hold(lock_);
    return end_count_;
  }
  void Clear() {
    std::lock_guard hold(lock_);
    data_.clear();
    times_.clear();
    end_count_ = 0;
  }

  // IPin: an input pin, connected to by the source.
  HRESULT TT_STDCALL Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT TT_STDCALL ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (!connector || !type) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (QueryAccept(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    peer_.Copy(connector);
    return S_OK;
  }
  HRESULT TT_STDCALL Disconnect() override {
    if (!peer_) return S_FALSE;
    peer_.Reset();
    return S_OK;
  }
  HRESULT TT_STDCALL ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = peer_.Get();
    if (!*pin) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
  }
  HRESULT TT_STDCALL ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryPinInfo(PIN_INFO* info) override {
    if (!info) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    info->dir = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* direction) override {
    if (!direction) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT TT_STDCALL QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryAccept(const AM_MEDIA_TYPE* type) override {
    return type && type->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
  }
  // No list of its own: the source offers its types.
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EndOfStream() override {
    {
      std::lock_guard hold(lock_);
      ++end_count_;
    }
    ended_.notify_all();
    return S_OK;
  }
  HRESULT TT_STDCALL BeginFlush() override { return S_OK; }
  HRESULT TT_STDCALL EndFlush() override { return S_OK; }
  HRESULT TT_STDCALL NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin
  HRESULT TT_STDCALL GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
  HRESULT TT_STDCALL NotifyAllocator(IMemAllocator* allocator, BOOL) override { return allocator ? S_OK : E_POINTER; }
  HRESULT TT_STDCALL GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Receive(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    BYTE* data = nullptr;
    Times times{-1, -1};
    if (FAILED(sample->GetPointer(&data)) || FAILED(sample->GetTime(&times.start, &times.end))) return E_FAIL;
    const LONG length = sample->GetActualDataLength();
    if (length < 0 || length > sample->GetSize()) return E_FAIL;
    std::lock_guard hold(lock_);
    times_.push_back(times);
    data_.insert(data_.end(), data, data + length);
    return S_OK;
  }
  HRESULT TT_STDCALL ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override {
    if (!samples || !done) return E_POINTER;
    for (*done = 0; *done < count; ++*done) {
      const HRESULT result = Receive(samples[*done]);
      if (result != S_OK) return result;
    }
    return S_OK;
  }
  HRESULT TT_STDCALL ReceiveCanBlock() override { return S_FALSE; }

 private:
  tacitune::RefPtr<IPin> peer_;  // set and cleared on the host's thread, during connection
  std::mutex lock_;
  std::condition_variable ended_;
  std::vector<BYTE> data_;
  std::vector<Times> times_;
  int end_count_ = 0;
};
