// ScriptedAllocator and ScriptedSample: an IMemAllocator whose
// SetProperties, Commit, Decommit and GetBuffer answers are scripted and
// counted, and the samples it hands out.
//
// Like a real allocator, GetBuffer fails with VFW_E_NOT_COMMITTED unless
// committed, and with cBuffers > 0 it waits for a sample to come back
// (bounded: after 10 s it gives VFW_E_TIMEOUT, so a bug cannot hang a
// test); Decommit wakes it with VFW_E_NOT_COMMITTED. A sample's buffer
// starts filled with 0xCD, so a fill that forgets bytes is caught. GetBuffer
// runs on worker threads, so everything is guarded by one mutex. Made with
// MakeCom; the allocator makes its samples the same way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "kit/com_implements.h"
#include "platform/platform.h"

namespace tacitune::testing {

// The platform's "sample has no time" answer of IMediaSample::GetTime.
inline constexpr HRESULT kSampleTimeNotSet = static_cast<HRESULT>(0x80040249u);

class ScriptedAllocator;

class ScriptedSample final : public ComImplements<ScriptedSample, IMediaSample> {
 public:
  // Holds a reference on `allocator` until the sample is destroyed.
  ScriptedSample(ScriptedAllocator* allocator, LONG size, HRESULT get_pointer_result = S_OK);

  // Direct access for tests.
  std::vector<BYTE>& Buffer() { return buffer_; }

  // The last release gives the buffer back to the allocator (the sample's
  // destructor tells it).

  HRESULT TT_STDCALL GetPointer(BYTE** buffer) override;
  LONG TT_STDCALL GetSize() override;
  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT TT_STDCALL SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT TT_STDCALL IsSyncPoint() override;
  HRESULT TT_STDCALL SetSyncPoint(BOOL sync_point) override;
  HRESULT TT_STDCALL IsPreroll() override;
  HRESULT TT_STDCALL SetPreroll(BOOL preroll) override;
  LONG TT_STDCALL GetActualDataLength() override;
  HRESULT TT_STDCALL SetActualDataLength(LONG length) override;
  HRESULT TT_STDCALL GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT TT_STDCALL SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL IsDiscontinuity() override;
  HRESULT TT_STDCALL SetDiscontinuity(BOOL discontinuity) override;
  HRESULT TT_STDCALL GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT TT_STDCALL SetMediaTime(LONGLONG* start, LONGLONG* end) override;

 private:
  ~ScriptedSample() override;

  ScriptedAllocator* allocator_;
  const HRESULT get_pointer_result_;
  std::vector<BYTE> buffer_;
  LONG actual_length_;
  bool has_time_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
  bool sync_point_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
};

class ScriptedAllocator final : public ComImplements<ScriptedAllocator, IMemAllocator> {
 public:
  ScriptedAllocator() = default;

  // --- Script: each list answers successive calls, then `fallback` repeats.
  void SetSetPropertiesResults(std::vector<HRESULT> results, HRESULT fallback = S_OK);
  // What SetProperties reports as actual; by default the request itself.
  void SetActualProperties(const ALLOCATOR_PROPERTIES& actual);
  void SetCommitResult(HRESULT hr);
  void SetDecommitResult(HRESULT hr);
  // Scripted GetBuffer failures, one per call, before normal behaviour.
  void SetGetBufferFailures(std::vector<HRESULT> failures);
  // GetPointer's answer for the samples handed out from now on; a failure
  // gives a null pointer.
  void SetSampleGetPointerResult(HRESULT hr);

  // --- Records
  std::vector<ALLOCATOR_PROPERTIES> SetPropertiesRequests() const;
  ALLOCATOR_PROPERTIES Properties() const;
  int CommitCalls() const;
  int DecommitCalls() const;
  int GetBufferCalls() const;
  bool Committed() const;
  // Samples handed out and not yet given back.
  int OutstandingSamples() const;
  // GetBuffer calls that gave up waiting (VFW_E_TIMEOUT): nothing woke them.
  int TimedOutGetBuffers() const;
  // GetBuffer calls asleep right now, waiting for a sample to come back.
  int BlockedGetBuffers() const;
  // Waits until at least `count` GetBuffer calls are asleep; false after
  // `limit`.
  bool WaitUntilBlocked(int count, std::chrono::milliseconds limit) const;
  // True once Decommit has been called `count` times, false after
  // `timeout`. A pin decommits inside its filter's Stop, with the filter
  // lock held, so this shows that a Stop is under way and holds that lock.
  bool WaitForDecommitCalls(int count, std::chrono::milliseconds timeout) const;

  HRESULT TT_STDCALL SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT TT_STDCALL GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT TT_STDCALL Commit() override;
  HRESULT TT_STDCALL Decommit() override;
  HRESULT TT_STDCALL GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT TT_STDCALL ReleaseBuffer(IMediaSample* sample) override;

 private:
  friend class ScriptedSample;
  ~ScriptedAllocator() override = default;
  void SampleReturned();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;

  std::deque<HRESULT> set_properties_results_;
  HRESULT set_properties_fallback_ = S_OK;
  bool has_actual_override_ = false;
  ALLOCATOR_PROPERTIES actual_override_{};
  HRESULT commit_result_ = S_OK;
  HRESULT decommit_result_ = S_OK;
  std::deque<HRESULT> get_buffer_failures_;
  HRESULT sample_get_pointer_result_ = S_OK;

  std::vector<ALLOCATOR_PROPERTIES> requests_;
  ALLOCATOR_PROPERTIES properties_{};
  int commit_calls_ = 0;
  int decommit_calls_ = 0;
  int get_buffer_calls_ = 0;
  bool committed_ = false;
  int outstanding_ = 0;
  int blocked_get_buffers_ = 0;
  int timed_out_get_buffers_ = 0;
};

}  // namespace tacitune::testing
