// MemoryAllocator: the platform's standard memory allocator
// (CLSID_MemoryAllocator), an IMemAllocator whose buffers are plain memory.
//
// Commit makes every sample and buffer in one allocation; afterwards a
// buffer's trip (GetBuffer, the sample's last Release) moves a sample on
// and off the resting samples and allocates nothing.
//
// The common trip takes no lock: one resting sample (the spare) is named in
// the allocator's state word beside the committed flag and the number of
// samples out, so a GetBuffer of a committed allocator takes the spare, and
// a returning sample becomes the spare when there is none, each in one
// atomic step. The other resting samples lie on an intrusive free list
// under mutex_, and a GetBuffer that finds no sample at all waits there on
// a condition variable. A returning sample takes mutex_ only when it cannot
// become the spare, when a GetBuffer waits, or when the allocator is
// decommitted (its buffers may have to go).
//
// A client may release the allocator before its samples: with samples out,
// its last Release leaves the allocator to the last sample that comes back,
// which destroys it. (A released flag in the state word beside the count of
// samples out makes exactly one of the two see that nothing is left, with
// no reference counted per buffer.) After Decommit the memory
// is freed as soon as the last sample is back (at once when none is out); a
// Commit before then takes the same buffers back into service.
//
// Decisions where the platform leaves room:
// - SetProperties grants at least one buffer (a request for 0 gets 1), the
//   buffer size, alignment and prefix exactly as asked, and reports that.
//   Negative counts, sizes or prefixes are E_INVALIDARG. A request whose
//   buffer set (samples, prefixes, buffers and alignment, every product and
//   sum checked) would exceed 2^31 - 1 bytes is E_OUTOFMEMORY on every word
//   size, and changes nothing.
// - ReleaseBuffer is not a second way to give a buffer back: a sample goes
//   back on its last Release. It answers E_POINTER for null, E_INVALIDARG
//   for a sample that is not one of this allocator's or is still
//   referenced, and S_OK, doing nothing, for one of its samples at rest.
//
// Locks: mutex_ guards the members marked TT_GUARDED_BY below; state_,
// samples_ and the reference count (ComImplements') are atomic. The committed flag and the waiting flag change
// only under mutex_; the spare and the count of samples out change by
// atomic steps anywhere. The buffers are freed only under mutex_, with the
// allocator decommitted and no sample out; a lock-free GetBuffer counts its
// sample out in the same step that checks the flag, so the memory cannot go
// under it. mutex_ is a leaf lock: nothing is called out of it but the
// memory functions and the samples' own resets (which call no one).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "kit/com_implements.h"
#include "kit/mutex.h"
#include "platform/linux/dshow/media_sample.h"
#include "platform/platform.h"

namespace tacitune::platform {

class MemoryAllocator final : public ComImplements<MemoryAllocator, IMemAllocator> {
 public:
  // A new allocator with one reference, asked for `riid`: the platform class
  // table's creation function for CLSID_MemoryAllocator.
  static HRESULT Create(REFIID riid, void** ppv);

  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  // A sample's last Release: the buffer rests again and a waiting GetBuffer
  // wakes. May destroy both the sample and the allocator (the last sample
  // of a released allocator), so the caller touches neither after.
  // Windows' convention, like the Release that calls it: the common trip
  // then saves no registers (the locked path is a function of its own).
  void TT_STDCALL TakeBackSample(MediaSample* sample);

  // GetBuffer calls blocked now, for the test hook.
  LONG BlockedGetBuffers();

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
  ~MemoryAllocator() override;

  // The client's last reference: with samples out, the last of them to come
  // back destroys the allocator.
  void OnLastRelease() override;

  // The state word. Bit 0: committed. Bit 1: a GetBuffer waits on
  // buffer_free_ (both change only under mutex_). Bits 2 to 9: the spare,
  // as its index in samples_ plus one, 0 for none; only the first
  // kSpareSlots samples can be the spare. Bit 10: the client's last
  // reference is gone. Bits 32 and up: samples out.
  static constexpr std::uint64_t kCommitted = 1;
  static constexpr std::uint64_t kWaiting = 2;
  static constexpr int kSpareShift = 2;
  static constexpr std::uint64_t kSpareMask = std::uint64_t{0xFF} << kSpareShift;
  static constexpr std::ptrdiff_t kSpareSlots = 0xFF;
  static constexpr std::uint64_t kReleased = std::uint64_t{1} << 10;
  static constexpr int kOutShift = 32;
  static constexpr std::uint64_t kOneOut = std::uint64_t{1} << kOutShift;
  static std::uint64_t SamplesOut(std::uint64_t state) { return state >> kOutShift; }

  // The spare taken out of the state word and counted out, if the word is
  // `state` and names one, in one atomic step that keeps `require` (bits
  // that must stay set); null when there is none or a bit is missing.
  MediaSample* TakeSpare(std::uint64_t require);
  // GetBuffer when no spare could be taken without the lock: takes the lock,
  // and waits unless AM_GBF_NOWAIT. Out of line, so that the lock-free trip
  // saves no registers for the C library's calls.
  [[gnu::noinline]] HRESULT TT_STDCALL GetBufferLocked(IMediaSample** sample, REFERENCE_TIME* start,
                                                       REFERENCE_TIME* end, DWORD flags);
  // TakeBackSample when the sample cannot become the spare without the lock
  // (someone waits, decommitted, spare taken, client gone): the free list,
  // the wake-up, the freeing of buffers and of the allocator itself.
  [[gnu::noinline]] void TT_STDCALL TakeBackLocked(MediaSample* sample, std::uint64_t spare);
  // A resting sample, counted out: the free list's first, else the spare.
  // Null when none rests; mutex_ held.
  MediaSample* TakeRestingLocked() TT_REQUIRES(mutex_);
  // After a sample came back: frees a decommitted allocator's buffers once
  // none is out, or wakes a waiting GetBuffer; mutex_ held.
  void AfterReturnLocked() TT_REQUIRES(mutex_);
  // Makes the samples and buffers of properties_; mutex_ held.
  HRESULT AllocateBuffers() TT_REQUIRES(mutex_);
  // Destroys them; mutex_ held, decommitted, no sample out.
  void FreeBuffers() TT_REQUIRES(mutex_);
  bool IsOwnSample(const IMediaSample* sample) const TT_REQUIRES(mutex_);

  std::atomic<std::uint64_t> state_{0};
  // The sample array (at memory_'s first cache line), read without mutex_ by the
  // lock-free trips of samples that are out, while it cannot change.
  std::atomic<MediaSample*> samples_{nullptr};

  Mutex mutex_;
  std::condition_variable buffer_free_;  // a sample came back, or Decommit; waited on under mutex_
  // As granted by the last successful SetProperties.
  ALLOCATOR_PROPERTIES properties_ TT_GUARDED_BY(mutex_){};
  bool properties_set_ TT_GUARDED_BY(mutex_) = false;
  // Counts Decommits, so that a waiter knows it was told to give up even if
  // a Commit follows before it runs.
  ULONG decommit_generation_ TT_GUARDED_BY(mutex_) = 0;
  LONG waiters_ TT_GUARDED_BY(mutex_) = 0;  // GetBuffer calls blocked on buffer_free_
  // The allocation: from its first cache line on, the samples, then the
  // buffers, on whole lines; null while none exist.
  BYTE* memory_ TT_GUARDED_BY(mutex_) = nullptr;
  LONG sample_count_ TT_GUARDED_BY(mutex_) = 0;
  MediaSample* free_head_ TT_GUARDED_BY(mutex_) = nullptr;  // resting samples other than the spare
};

}  // namespace tacitune::platform
