#include "platform/linux/dshow/media_sample.h"

#include <new>

#include "platform/linux/dshow/memory_allocator.h"

namespace tacitune::platform {

MediaSample::~MediaSample() { DropMediaType(); }

// Both pointers are borrowed: no reference is taken on the allocator, and the buffer is freed with
// the allocator's block, not by the destructor.
void MediaSample::Bind(MemoryAllocator* allocator, BYTE* data, LONG size) {
  allocator_ = allocator;
  data_ = data;
  size_ = size;
}

void TT_STDCALL MediaSample::PrepareForHandOut(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  actual_length_ = size_;
  SetTime(start, end);
  sync_point_ = false;
  preroll_ = false;
  discontinuity_ = false;
  has_media_times_ = false;
  // A resting sample has no media type: Release dropped it.
  references_.store(1, std::memory_order_release);
}

void MediaSample::DropMediaType() {
  if (!has_media_type_) return;
  // The flag and the record are cleared before the interface is released, so the sample no longer
  // refers to it when that call runs.
  has_media_type_ = false;
  delete[] media_type_.pbFormat;
  IUnknown* unknown = media_type_.pUnk;
  media_type_ = AM_MEDIA_TYPE{};
  if (unknown != nullptr) unknown->Release();
}

HRESULT MediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG MediaSample::AddRef() {
  // A sample at rest is not revived: a peer that kept it past its last
  // Release would otherwise give it back a second time.
  ULONG current = references_.load(std::memory_order_relaxed);
  do {
    if (current == 0) return 0;
  } while (
      !references_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed, std::memory_order_relaxed));
  return current + 1;
}

ULONG MediaSample::Release() {
  // One atomic step decides which release was the last, so the sample goes
  // back exactly once even when a peer releases it twice at the same moment
  // (a plain store after a load would let both callers see 1). A release of
  // a resting sample is a client's bug; it must not put the sample on the
  // free list twice. The first guess is the sole holder's 1, so that its
  // release is one locked instruction with no load before it.
  ULONG current = 1;
  while (
      !references_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    if (current == 0) return 0;
  }
  if (current > 1) return current - 1;
  if (has_media_type_) DropMediaType();
  // May destroy this sample: nothing of it is touched afterwards.
  allocator_->TakeBackSample(this);
  return 0;
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = data_;
  return S_OK;
}

LONG MediaSample::GetSize() { return size_; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!has_start_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  if (!has_end_) {
    *end = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = end_;
  return S_OK;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  has_start_ = start != nullptr;
  // An end without a start is ignored, so GetTime can test the start first and rely on it.
  has_end_ = start != nullptr && end != nullptr;
  start_ = has_start_ ? *start : 0;
  end_ = has_end_ ? *end : 0;
  return S_OK;
}

HRESULT MediaSample::IsSyncPoint() { return sync_point_ ? S_OK : S_FALSE; }

HRESULT MediaSample::SetSyncPoint(BOOL sync_point) {
  sync_point_ = sync_point != FALSE;
  return S_OK;
}

HRESULT MediaSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }

HRESULT MediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}

LONG MediaSample::GetActualDataLength() { return actual_length_; }

HRESULT MediaSample::SetActualDataLength(LONG length) {
  if (length < 0) return E_INVALIDARG;
  // A length equal to the size is accepted: with 4096 bytes, 4096 passes and 4097 fails, leaving
  // the old length.
  if (length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_length_ = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** media_type) {
  if (media_type == nullptr) return E_POINTER;
  *media_type = nullptr;
  if (!has_media_type_) return S_FALSE;

  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  *copy = media_type_;
  // The record copy brought along the sample's own format pointer, which the caller must not free;
  // it stays null when the format is empty.
  copy->pbFormat = nullptr;
  if (media_type_.cbFormat != 0) {
    copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(media_type_.cbFormat));
    if (copy->pbFormat == nullptr) {
      CoTaskMemFree(copy);
      return E_OUTOFMEMORY;
    }
    std::memcpy(copy->pbFormat, media_type_.pbFormat, media_type_.cbFormat);
  }
  // Counted only after the last step that can fail, so the error path above has no reference to
  // undo.
  if (copy->pUnk != nullptr) copy->pUnk->AddRef();
  *media_type = copy;
  return S_OK;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* media_type) {
  if (media_type == nullptr) {
    DropMediaType();
    return S_OK;
  }
  // Built aside first, so that running out of memory keeps the old type.
  BYTE* format = nullptr;
  // A size without a block counts as 0, which keeps GetMediaType from copying out of a null
  // pointer.
  const ULONG format_size = media_type->pbFormat != nullptr ? media_type->cbFormat : 0;
  if (format_size != 0) {
    format = new (std::nothrow) BYTE[format_size];
    if (format == nullptr) return E_OUTOFMEMORY;
    std::memcpy(format, media_type->pbFormat, format_size);
  }
  // Taken before the old type is dropped: if both name the same object, the drop could otherwise
  // release its last reference.
  if (media_type->pUnk != nullptr) media_type->pUnk->AddRef();
  DropMediaType();
  media_type_ = *media_type;
  media_type_.cbFormat = format_size;
  media_type_.pbFormat = format;
  has_media_type_ = true;
  return S_OK;
}

HRESULT MediaSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }

HRESULT MediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

HRESULT MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!has_media_times_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = media_start_;
  *end = media_end_;
  return S_OK;
}

HRESULT MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr) {
    has_media_times_ = false;
    return S_OK;
  }
  // Checked before anything is stored, so a refused call keeps the earlier media times.
  if (end == nullptr) return E_POINTER;
  media_start_ = *start;
  media_end_ = *end;
  has_media_times_ = true;
  return S_OK;
}

}  // namespace tacitune::platform
