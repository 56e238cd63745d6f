// NullAllocator: an IMemAllocator that costs next to nothing, so a benchmark
// through it measures the source's own bookkeeping and not the allocator's.
// It has one sample and one buffer; GetBuffer hands that sample back with
// no lock and no wait, and the sample's last Release marks it free again.
//
// Made for one streaming thread: the sample is taken and given back on the
// thread that streams, so its count and the "out" mark are plain loads and
// stores of atomics (no read-modify-write). Commit and Decommit come from
// the client's thread; the committed flag is an atomic the streaming thread
// reads, so a Decommit makes the next GetBuffer fail as a real one does.
//
// Both answer QueryInterface through the kit's ComImplements. The allocator
// counts as every object does (MakeCom; the benchmark holds the first
// reference); the sample, a member of the allocator, keeps a count of its
// own, because it is pooled: its last Release gives it back to the
// allocator instead of destroying it.
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include "kit/com_implements.h"
#include "platform/platform.h"

namespace tacitune::bench {

class NullSample final : public ComImplements<NullSample, IMediaSample> {
 public:
  NullSample() = default;
  ~NullSample() override { delete[] data_; }

  // A buffer of `size` bytes; false when it cannot be had. Only while the
  // sample is not out.
  bool Resize(LONG size) {
    if (size == size_) return true;
    auto* data = new (std::nothrow) BYTE[size > 0 ? size : 1];
    if (data == nullptr) return false;
    delete[] data_;
    data_ = data;
    size_ = size;
    return true;
  }
  bool IsOut() const { return references_.load(std::memory_order_relaxed) != 0; }
  void HandOut() {
    has_time_ = false;
    actual_ = size_;
    references_.store(1, std::memory_order_relaxed);
  }

  // The pool's count: 0 is free; never destroyed by it. Not the kit's
  // RefCount, whose last Release destroys the object: this sample is a
  // member of its allocator and only goes back to it.
  ULONG TT_STDCALL AddRef() override {
    const ULONG count = references_.load(std::memory_order_relaxed) + 1;
    references_.store(count, std::memory_order_relaxed);
    return count;
  }
  ULONG TT_STDCALL Release() override {
    const ULONG count = references_.load(std::memory_order_relaxed);
    if (count == 0) return 0;  // a release too many; the sample stays free
    references_.store(count - 1, std::memory_order_relaxed);
    return count - 1;
  }

  HRESULT TT_STDCALL GetPointer(BYTE** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    *buffer = data_;
    return S_OK;
  }
  LONG TT_STDCALL GetSize() override { return size_; }
  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    if (start == nullptr || end == nullptr) return E_POINTER;
    if (!has_time_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    *end = end_;
    return S_OK;
  }
  HRESULT TT_STDCALL SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    has_time_ = start != nullptr;
    start_ = start != nullptr ? *start : 0;
    end_ = end != nullptr ? *end : start_ + 1;
    return S_OK;
  }
  HRESULT TT_STDCALL IsSyncPoint() override { return S_OK; }
  HRESULT TT_STDCALL SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT TT_STDCALL IsPreroll() override { return S_FALSE; }
  HRESULT TT_STDCALL SetPreroll(BOOL) override { return S_OK; }
  LONG TT_STDCALL GetActualDataLength() override { return actual_; }
  HRESULT TT_STDCALL SetActualDataLength(LONG length) override {
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
  }
  HRESULT TT_STDCALL GetMediaType(AM_MEDIA_TYPE** type) override {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT TT_STDCALL SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL IsDiscontinuity() override { return S_FALSE; }
  HRESULT TT_STDCALL SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT TT_STDCALL GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT TT_STDCALL SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> references_{0};
  BYTE* data_ = nullptr;
  LONG size_ = 0;
  LONG actual_ = 0;
  bool has_time_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
};

class NullAllocator final : public ComImplements<NullAllocator, IMemAllocator> {
 public:
  NullAllocator() = default;

  long long BuffersHandedOut() const { return handed_out_.load(std::memory_order_relaxed); }

  // One buffer of the size asked, at least one byte.
  HRESULT TT_STDCALL SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    if (committed_.load(std::memory_order_acquire)) return VFW_E_ALREADY_COMMITTED;
    if (sample_.IsOut()) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cbBuffer < 0) return E_INVALIDARG;
    if (!sample_.Resize(request->cbBuffer)) return E_OUTOFMEMORY;
    properties_ = *request;
    properties_.cBuffers = 1;
    properties_.cbAlign = 1;
    properties_.cbPrefix = 0;
    *actual = properties_;
    return S_OK;
  }
  HRESULT TT_STDCALL GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    if (properties == nullptr) return E_POINTER;
    *properties = properties_;
    return S_OK;
  }
  HRESULT TT_STDCALL Commit() override {
    committed_.store(true, std::memory_order_release);
    return S_OK;
  }
  HRESULT TT_STDCALL Decommit() override {
    committed_.store(false, std::memory_order_release);
    return S_OK;
  }
  // Never waits: with the one sample out it answers VFW_E_TIMEOUT.
  HRESULT TT_STDCALL GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD) override {
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    if (!committed_.load(std::memory_order_acquire)) return VFW_E_NOT_COMMITTED;
    if (sample_.IsOut()) return VFW_E_TIMEOUT;
    sample_.HandOut();
    if (start != nullptr) sample_.SetTime(start, end);
    handed_out_.store(handed_out_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    *sample = &sample_;
    return S_OK;
  }
  HRESULT TT_STDCALL ReleaseBuffer(IMediaSample* sample) override { return sample == &sample_ ? S_OK : E_INVALIDARG; }

 private:
  // Counted, so never on the stack: made with MakeCom.
  ~NullAllocator() override = default;

  std::atomic<bool> committed_{false};
  std::atomic<long long> handed_out_{0};
  ALLOCATOR_PROPERTIES properties_{};
  NullSample sample_;
};

}  // namespace tacitune::bench
