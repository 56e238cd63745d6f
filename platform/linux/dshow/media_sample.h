// MediaSample: one buffer of the platform memory allocator, handed out as an
// IMediaSample.
//
// The allocator makes its samples at Commit and reuses them: a sample rests
// on the allocator's free list with no reference, GetBuffer hands it out
// with one, and its last Release gives it back (MemoryAllocator::
// TakeBackSample). Between the two the sample belongs to whoever holds it;
// like the platform's samples it is not meant to be changed from two threads
// at once, so its properties have no lock of their own. The hand-over
// through the allocator (an acquire-release step on its state word, or its
// mutex), and the release ordering of the reference count, order one
// holder's writes before the next holder's reads.
//
// The one COM object of the platform library that does not count through
// ComImplements, on purpose: a sample is never destroyed by its count (the
// allocator builds its samples in place and frees them with its buffers),
// its last release, decided by one compare-and-swap, gives it back to the
// allocator instead, and AddRef of a sample at rest answers 0 and takes no
// reference. ComImplements' count reaches 0 once and then reads 1, which is
// none of these.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace tacitune::platform {

class MemoryAllocator;

class MediaSample final : public IMediaSample {
 public:
  MediaSample() = default;
  MediaSample(const MediaSample&) = delete;
  MediaSample& operator=(const MediaSample&) = delete;
  ~MediaSample();

  // Ties the sample to its allocator and buffer; done once, at Commit.
  void Bind(MemoryAllocator* allocator, BYTE* data, LONG size);

  // Makes a resting sample ready to hand out: one reference, the given
  // times (or none), no flags, no media type or media times, and the whole
  // buffer as its data. Windows' convention, like the calls around it, so
  // its callers save no registers for it.
  void TT_STDCALL PrepareForHandOut(REFERENCE_TIME* start, REFERENCE_TIME* end);
  bool IsReferenced() const { return references_.load(std::memory_order_acquire) != 0; }

  // Free-list link, guarded by the owning allocator's mutex.
  MediaSample* next_free_ = nullptr;

  // IUnknown. AddRef and Release of a sample at rest (a peer's bug) answer
  // 0 and change nothing.
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;
  ULONG TT_STDCALL AddRef() override;
  // The last release gives the buffer back to the allocator.
  ULONG TT_STDCALL Release() override;

  // IMediaSample
  HRESULT TT_STDCALL GetPointer(BYTE** buffer) override;
  LONG TT_STDCALL GetSize() override;
  // Without a start time: VFW_E_SAMPLE_TIME_NOT_SET. With a start but no
  // end: VFW_S_NO_STOP_TIME and end = start + 1.
  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  // A null start clears both times; a start with a null end sets the start
  // alone.
  HRESULT TT_STDCALL SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT TT_STDCALL IsSyncPoint() override;
  HRESULT TT_STDCALL SetSyncPoint(BOOL sync_point) override;
  HRESULT TT_STDCALL IsPreroll() override;
  HRESULT TT_STDCALL SetPreroll(BOOL preroll) override;
  LONG TT_STDCALL GetActualDataLength() override;
  // Above the size: VFW_E_BUFFER_OVERFLOW; negative: E_INVALIDARG.
  HRESULT TT_STDCALL SetActualDataLength(LONG length) override;
  // S_FALSE and null when the sample has no media type; otherwise a copy in
  // task memory (record and format block) that the caller frees, holding its
  // own reference on pUnk.
  HRESULT TT_STDCALL GetMediaType(AM_MEDIA_TYPE** media_type) override;
  // Keeps a deep copy; null clears. Out of memory: E_OUTOFMEMORY and the
  // previous type stays.
  HRESULT TT_STDCALL SetMediaType(AM_MEDIA_TYPE* media_type) override;
  HRESULT TT_STDCALL IsDiscontinuity() override;
  HRESULT TT_STDCALL SetDiscontinuity(BOOL discontinuity) override;
  // Without media times: VFW_E_MEDIA_TIME_NOT_SET.
  HRESULT TT_STDCALL GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  // A null start clears; a start needs an end (E_POINTER otherwise).
  HRESULT TT_STDCALL SetMediaTime(LONGLONG* start, LONGLONG* end) override;

 private:
  // Drops the media type, which holds memory and a reference; done before
  // the sample rests again, so a resting sample has none. Out of line and
  // in Windows' convention: Release, which calls it, then saves no
  // registers for the C library's calls on a trip without a media type.
  [[gnu::noinline]] void TT_STDCALL DropMediaType();

  MemoryAllocator* allocator_ = nullptr;  // set by Bind; the allocator outlives its samples
  BYTE* data_ = nullptr;                  // after the prefix, aligned as asked
  LONG size_ = 0;

  // 0 while the sample rests on the free list.
  std::atomic<ULONG> references_{0};

  // Properties, owned by the sample's current holder.
  LONG actual_length_ = 0;
  bool has_start_ = false;
  bool has_end_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
  bool sync_point_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  bool has_media_times_ = false;
  LONGLONG media_start_ = 0;
  LONGLONG media_end_ = 0;
  // The media type's record, with pbFormat owned (new[]) and pUnk counted;
  // meaningful only when has_media_type_.
  bool has_media_type_ = false;
  AM_MEDIA_TYPE media_type_{};
};

}  // namespace tacitune::platform
