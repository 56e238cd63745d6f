// MemoryAllocator: the platform's standard memory allocator
// (CLSID_MemoryAllocator), an IMemAllocator whose buffers are plain memory.
//
// Commit makes every sample and buffer in one allocation; afterwards a
// buffer's trip (GetBuffer, the sample's last Release) only moves a sample
// on and off an intrusive free list under an uncontended mutex, and wakes a
// condition variable only when a GetBuffer is actually waiting.
//
// Every sample that is out holds a reference on the allocator, so a client
// may release the allocator before its samples. After Decommit the memory
// is freed as soon as the last sample is back (at once when none is out); a
// Commit before then takes the same buffers back into service.
//
// Decisions where the platform leaves room:
// - SetProperties grants at least one buffer (a request for 0 gets 1), the
//   buffer size, alignment and prefix exactly as asked, and reports that.
//   Negative counts, sizes or prefixes are E_INVALIDARG.
// - ReleaseBuffer is not a second way to give a buffer back: a sample goes
//   back on its last Release. It answers E_POINTER for null, E_INVALIDARG
//   for a sample that is not one of this allocator's or is still
//   referenced, and S_OK, doing nothing, for one of its samples at rest.
//
// Locks: mutex_ guards every member below it except references_, which is
// atomic. It is a leaf lock: nothing is called out of it but the memory
// functions and the samples' own resets (which call no one).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/linux/dshow/media_sample.h"
#include "platform/platform.h"

namespace tacitune::platform {

class MemoryAllocator final : public IMemAllocator {
 public:
  // A new allocator with one reference, asked for `riid`: the platform class
  // table's creation function for CLSID_MemoryAllocator.
  static HRESULT Create(REFIID riid, void** ppv);

  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  // A sample's last Release: the buffer rests again, a waiting GetBuffer
  // wakes, and the sample's reference on the allocator goes. May destroy
  // both the sample and the allocator, so the caller touches neither after.
  void TakeBackSample(MediaSample* sample);

  // GetBuffer calls blocked now, for the test hook.
  LONG BlockedGetBuffers();

  // IUnknown
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;
  ULONG TT_STDCALL AddRef() override;
  ULONG TT_STDCALL Release() override;

  // IMemAllocator
  HRESULT TT_STDCALL SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT TT_STDCALL GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT TT_STDCALL Commit() override;
  HRESULT TT_STDCALL Decommit() override;
  // Blocks while every buffer is out, unless AM_GBF_NOWAIT (VFW_E_TIMEOUT).
  // A Decommit ends the wait with VFW_E_NOT_COMMITTED.
  HRESULT TT_STDCALL GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT TT_STDCALL ReleaseBuffer(IMediaSample* sample) override;

 private:
  MemoryAllocator();
  ~MemoryAllocator();

  // Makes the samples and buffers of properties_; mutex_ held.
  HRESULT AllocateBuffers();
  // Destroys them; mutex_ held, no sample out.
  void FreeBuffers();
  bool IsOwnSample(const IMediaSample* sample) const;

  std::atomic<ULONG> references_{0};

  std::mutex mutex_;
  std::condition_variable buffer_free_;  // a sample came back, or Decommit; waited on under mutex_
  ALLOCATOR_PROPERTIES properties_{};    // as granted by the last successful SetProperties
  bool properties_set_ = false;
  bool committed_ = false;
  // Counts Decommits, so that a waiter knows it was told to give up even if
  // a Commit follows before it runs.
  ULONG decommit_generation_ = 0;
  LONG waiters_ = 0;        // GetBuffer calls blocked on buffer_free_
  LONG outstanding_ = 0;    // samples handed out and not yet back
  BYTE* memory_ = nullptr;  // the samples, then the buffers; null while none exist
  MediaSample* samples_ = nullptr;
  LONG sample_count_ = 0;
  MediaSample* free_head_ = nullptr;  // resting samples
};

}  // namespace tacitune::platform
