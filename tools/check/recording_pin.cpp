/*
 * Files what the source delivers under a lock and lets the checking thread wait on those records.
 * Receive and OnEndOfStream update the records and then call Arrived, which stamps the time and
 * wakes the Wait methods; these test their condition again after a wake-up. The hooks run only
 * once that lock has been let go. While the pins connect, ProposeAllocator and CheckAllocator give
 * the answers a check has set beforehand.
 */
#include "tools/check/recording_pin.h"

#include "tools/media_type_text.h"

namespace tacitune::host::check {

using Clock = std::chrono::steady_clock;

void RecordingPin::Arrived() {
  last_arrival_ = Clock::now();
  if (stopped_) ++after_stop_;
  changed_.notify_all();
}

HRESULT TT_STDCALL RecordingPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  SampleRecord record;
  record.time_result = sample->GetTime(&record.start, &record.end);
  record.length = sample->GetActualDataLength();
  record.size = sample->GetSize();
  AM_MEDIA_TYPE* type = nullptr;
  // S_OK is needed, not just success: GetMediaType returns S_FALSE when the sample carries no new
  // type. A type it does give belongs to the caller, so it is freed here.
  if (sample->GetMediaType(&type) == S_OK && type) {
    record.has_type = true;
    DiscardTaskType(type);
  }
  {
    MutexLock lock(&mutex_);
    record.after_end_of_stream = end_of_streams_ > 0;
    samples_.push_back(record);
    if (stopped_) ++samples_after_stop_;
    Arrived();
  }
  ReaderLock hooks(&hooks_mutex_);
  if (on_receive_) on_receive_();
  return S_OK;
}

HRESULT RecordingPin::OnEndOfStream() {
  {
    MutexLock lock(&mutex_);
    ++end_of_streams_;
    Arrived();
  }
  ReaderLock hooks(&hooks_mutex_);
  if (on_end_of_stream_) on_end_of_stream_();
  return S_OK;
}

HRESULT RecordingPin::ProposeAllocator(IMemAllocator** allocator) {
  if (!proposed_allocator) return VFW_E_NO_ALLOCATOR;
  return proposed_allocator.CopyTo(allocator);
}

HRESULT RecordingPin::CheckAllocator(IMemAllocator*, BOOL) {
  MutexLock lock(&mutex_);
  ++notified_;
  return notify_answer;
}

void RecordingPin::SetHooks(std::function<void()> on_receive, std::function<void()> on_end_of_stream) {
  // Not to be called from a hook: the delivering thread holds this mutex as a reader there, and
  // the writer would wait for it for ever.
  WriterLock hooks(&hooks_mutex_);
  on_receive_ = std::move(on_receive);
  on_end_of_stream_ = std::move(on_end_of_stream);
}

void RecordingPin::DropHooks() {
  WriterLock hooks(&hooks_mutex_);
  on_receive_ = nullptr;
  on_end_of_stream_ = nullptr;
}

void RecordingPin::MarkStopped() {
  MutexLock lock(&mutex_);
  stopped_ = true;
}

void RecordingPin::Clear() {
  MutexLock lock(&mutex_);
  // notified_ and last_arrival_ are left alone, so the count of allocator notices carries over
  // from run to run.
  samples_.clear();
  end_of_streams_ = 0;
  after_stop_ = 0;
  samples_after_stop_ = 0;
  stopped_ = false;
}

std::vector<SampleRecord> RecordingPin::Samples() const {
  MutexLock lock(&mutex_);
  return samples_;
}

int RecordingPin::EndOfStreams() const {
  MutexLock lock(&mutex_);
  return end_of_streams_;
}

int RecordingPin::DeliveriesAfterStop() const {
  MutexLock lock(&mutex_);
  return after_stop_;
}

int RecordingPin::SamplesAfterStop() const {
  MutexLock lock(&mutex_);
  return samples_after_stop_;
}

int RecordingPin::NotifiedAllocators() const {
  MutexLock lock(&mutex_);
  return notified_;
}

bool RecordingPin::WaitSamples(size_t count, std::chrono::milliseconds bound, bool or_end) {
  const auto deadline = Clock::now() + bound;
  MutexLock lock(&mutex_);
  while (samples_.size() < count && !(or_end && end_of_streams_ > 0)) {
    if (lock.WaitUntil(changed_, deadline) == std::cv_status::timeout) break;
  }
  return samples_.size() >= count || (or_end && end_of_streams_ > 0);
}

bool RecordingPin::WaitEndOfStream(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  MutexLock lock(&mutex_);
  while (end_of_streams_ == 0) {
    if (lock.WaitUntil(changed_, deadline) == std::cv_status::timeout) break;
  }
  return end_of_streams_ > 0;
}

bool RecordingPin::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  MutexLock lock(&mutex_);
  for (;;) {
    // Worked out anew on each turn, since an arrival moves it. With quiet 150 and bound 600, an
    // arrival at 100 ms moves the calm point to 250; arrivals every 100 ms keep pushing it on, and
    // the answer is false at 600.
    const auto calm_at = last_arrival_ + quiet;
    const auto now = Clock::now();
    if (now >= calm_at) return true;
    if (now >= deadline) return false;
    lock.WaitUntil(changed_, calm_at < deadline ? calm_at : deadline);
  }
}

}  // namespace tacitune::host::check
