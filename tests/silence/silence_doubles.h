// Small doubles for the silence pin's unit tests: a sample that records what
// FillSample does to it, with a scripted buffer, and an allocator that
// grants scripted properties.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace tacitune::testing {

// Lives on the test's stack; its reference count is not used (so its
// IUnknown is written by hand, on purpose).
class RecordingSample final : public IMediaSample {
 public:
  // The buffer is never empty, so a sample that reports no size still has a
  // data pointer.
  explicit RecordingSample(LONG size, BYTE fill = 0xAA)
      : buffer(static_cast<size_t>(size < 16 ? 16 : size), fill), size(size) {}

  // Script
  std::vector<BYTE> buffer;
  // GetSize returns this as it stands, even when it is zero or negative. It can differ from
  // buffer.size(): a size of 0 still goes with 16 bytes of buffer.
  LONG size;
  // A failing value makes GetPointer return before it writes the caller's pointer.
  HRESULT pointer_result = S_OK;
  // With a successful pointer_result this gives the case of success with no memory behind it.
  bool null_pointer = false;

  // Records
  int set_time_calls = 0;
  // -1 stands both for a time not set since the last clear and for a null argument to SetTime;
  // set_time_calls tells the two apart.
  REFERENCE_TIME start = -1;
  REFERENCE_TIME end = -1;
  int sync_point_calls = 0;
  BOOL sync_point = FALSE;
  int length_calls = 0;
  LONG actual_length = -1;
  int other_calls = 0;  // discontinuity, preroll, media times, media type

  // The script and the bytes in buffer stay, so zeros from an earlier fill are still there for the
  // next ZeroUpTo unless the test writes other bytes first.
  void ClearRecords() {
    set_time_calls = sync_point_calls = length_calls = other_calls = 0;
    start = end = -1;
    sync_point = FALSE;
    actual_length = -1;
  }
  // The 0xAA default fill makes a byte that was not written show up here. A count beyond the
  // buffer checks just the buffer, and a count of 0 gives true.
  bool ZeroUpTo(size_t count) const {
    for (size_t i = 0; i < count && i < buffer.size(); ++i) {
      if (buffer[i] != 0) return false;
    }
    return true;
  }

  // The pointer goes out without a call to AddRef, because AddRef and Release return constants and
  // nothing is deleted through them.
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG TT_STDCALL AddRef() override { return 2; }
  ULONG TT_STDCALL Release() override { return 1; }
  HRESULT TT_STDCALL GetPointer(BYTE** pointer) override {
    if (FAILED(pointer_result)) return pointer_result;
    *pointer = null_pointer ? nullptr : buffer.data();
    return pointer_result;
  }
  LONG TT_STDCALL GetSize() override { return size; }
  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    *s = start;
    *e = end;
    return S_OK;
  }
  HRESULT TT_STDCALL SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    ++set_time_calls;
    start = s ? *s : -1;
    end = e ? *e : -1;
    return S_OK;
  }
  HRESULT TT_STDCALL IsSyncPoint() override { return sync_point ? S_OK : S_FALSE; }
  HRESULT TT_STDCALL SetSyncPoint(BOOL value) override {
    ++sync_point_calls;
    sync_point = value;
    return S_OK;
  }
  HRESULT TT_STDCALL IsPreroll() override { return S_FALSE; }
  HRESULT TT_STDCALL SetPreroll(BOOL) override { return ++other_calls, S_OK; }
  LONG TT_STDCALL GetActualDataLength() override { return actual_length; }
  HRESULT TT_STDCALL SetActualDataLength(LONG length) override {
    ++length_calls;
    actual_length = length;
    return S_OK;
  }
  HRESULT TT_STDCALL GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT TT_STDCALL SetMediaType(AM_MEDIA_TYPE*) override { return ++other_calls, S_OK; }
  HRESULT TT_STDCALL IsDiscontinuity() override { return S_FALSE; }
  HRESULT TT_STDCALL SetDiscontinuity(BOOL) override { return ++other_calls, S_OK; }
  HRESULT TT_STDCALL GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL SetMediaTime(LONGLONG*, LONGLONG*) override { return ++other_calls, S_OK; }
};

// Grants `granted` (or fails SetProperties with `result`) and records the
// request. Lives on the test's stack, so, on purpose, it counts nothing.
class GrantingAllocator final : public IMemAllocator {
 public:
  HRESULT result = S_OK;
  // One buffer of 8820 bytes, with an alignment of 1 and no prefix.
  ALLOCATOR_PROPERTIES granted{1, 8820, 1, 0};
  ALLOCATOR_PROPERTIES requested{};
  int set_properties_calls = 0;

  HRESULT TT_STDCALL QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG TT_STDCALL AddRef() override { return 2; }
  ULONG TT_STDCALL Release() override { return 1; }
  // The request is kept before the result is looked at, so a refused call is recorded too. On
  // failure actual is left unwritten.
  HRESULT TT_STDCALL SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    ++set_properties_calls;
    requested = *request;
    if (FAILED(result)) return result;
    *actual = granted;
    return result;
  }
  HRESULT TT_STDCALL GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    *properties = granted;
    return S_OK;
  }
  HRESULT TT_STDCALL Commit() override { return S_OK; }
  HRESULT TT_STDCALL Decommit() override { return S_OK; }
  // The double takes part in the negotiation of properties; it has no samples to give.
  HRESULT TT_STDCALL GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL ReleaseBuffer(IMediaSample*) override { return S_OK; }
};

}  // namespace tacitune::testing
