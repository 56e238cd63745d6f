// RecordingPin: the checker's downstream peer, the client kit's input pin
// that records every sample and end-of-stream it is handed, and can be made
// hostile but legal: it can call back into the source from Receive and
// EndOfStream, propose an allocator of the check's choosing, and refuse the
// source's.
//
// Threads: Receive and OnEndOfStream run on the source's streaming thread
// (or any thread the source chooses); the check waits on its own. `mutex_`
// (a leaf) guards the records; hooks run without it, under a reader lock of
// `hooks_mutex_`, which DropHooks takes as a writer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <vector>

#include "client/input_pin.h"
#include "kit/mutex.h"
#include "kit/shared_mutex.h"

namespace tacitune::host::check {

struct SampleRecord {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  HRESULT time_result = E_FAIL;  // GetTime's answer
  LONG length = 0;               // GetActualDataLength
  LONG size = 0;                 // GetSize
  bool has_type = false;         // GetMediaType gave a type
  bool after_end_of_stream = false;
};

class RecordingPin final : public client::InputPin {
 public:
  RecordingPin() : InputPin(u"Checker input", u"In", nullptr) {}

  HRESULT TT_STDCALL Receive(IMediaSample* sample) override;

  // Hooks that run on the thread that delivers, after the delivery is
  // recorded, with no lock of the recording held (only the hooks' own
  // reader lock). Set before streaming starts.
  void SetHooks(std::function<void()> on_receive, std::function<void()> on_end_of_stream) TT_EXCLUDES(hooks_mutex_);
  // Waits for the hooks running now and runs none from then on: a check
  // drops them before it releases what they touch, since a source may
  // still deliver (wrongly) after it was stopped and let go of.
  void DropHooks() TT_EXCLUDES(hooks_mutex_);
  // GetAllocator's answer: this allocator (none: VFW_E_NO_ALLOCATOR).
  RefPtr<IMemAllocator> proposed_allocator;
  // NotifyAllocator's answer past the null check.
  HRESULT notify_answer = S_OK;

  // From now on every delivery counts as one after Stop returned.
  void MarkStopped() TT_EXCLUDES(mutex_);
  // Forgets what was recorded, for the next run.
  void Clear() TT_EXCLUDES(mutex_);

  std::vector<SampleRecord> Samples() const TT_EXCLUDES(mutex_);
  int EndOfStreams() const TT_EXCLUDES(mutex_);
  int DeliveriesAfterStop() const TT_EXCLUDES(mutex_);
  int SamplesAfterStop() const TT_EXCLUDES(mutex_);
  int NotifiedAllocators() const TT_EXCLUDES(mutex_);

  // True once `count` samples (or an end-of-stream, when `or_end` is set)
  // have arrived; false at the bound.
  bool WaitSamples(size_t count, std::chrono::milliseconds bound, bool or_end = true) TT_EXCLUDES(mutex_);
  bool WaitEndOfStream(std::chrono::milliseconds bound) TT_EXCLUDES(mutex_);
  // Waits until nothing has arrived for `quiet`, at most `bound`; true if
  // it went quiet.
  bool WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound) TT_EXCLUDES(mutex_);

 protected:
  HRESULT OnEndOfStream() override;
  HRESULT ProposeAllocator(IMemAllocator** allocator) override;
  HRESULT CheckAllocator(IMemAllocator* allocator, BOOL read_only) override;

 private:
  void Arrived() TT_REQUIRES(mutex_);

  SharedMutex hooks_mutex_;
  std::function<void()> on_receive_ TT_GUARDED_BY(hooks_mutex_);
  std::function<void()> on_end_of_stream_ TT_GUARDED_BY(hooks_mutex_);

  mutable Mutex mutex_;
  std::condition_variable changed_;
  std::vector<SampleRecord> samples_ TT_GUARDED_BY(mutex_);
  int end_of_streams_ TT_GUARDED_BY(mutex_) = 0;
  int after_stop_ TT_GUARDED_BY(mutex_) = 0;  // samples and ends
  int samples_after_stop_ TT_GUARDED_BY(mutex_) = 0;
  int notified_ TT_GUARDED_BY(mutex_) = 0;
  bool stopped_ TT_GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point last_arrival_ TT_GUARDED_BY(mutex_) = std::chrono::steady_clock::now();
};

}  // namespace tacitune::host::check
