/*
 * Answers allocator calls from scripts while keeping enough real state to make callers wait.
 * GetBuffer takes a slot by raising outstanding_ under the mutex and then builds the sample
 * outside it. The sample holds a reference on the allocator, and its destructor gives the slot
 * back through SampleReturned, which wakes waiting callers. Worker threads waiting for a slot and
 * test threads waiting for a count sleep on the same condition variable, so a wake-up means no
 * more than that a waiter must recheck its own condition. The sample's own fields are not locked.
 */
#include "tests/support/scripted_allocator.h"

#include <chrono>

namespace tacitune::testing {

// A size of zero or less makes an empty buffer, because a negative LONG cast to size_t would ask
// for a huge one. The actual length starts at the full size, as if the buffer were already filled.
ScriptedSample::ScriptedSample(ScriptedAllocator* allocator, LONG size, HRESULT get_pointer_result)
    : allocator_(allocator),
      get_pointer_result_(get_pointer_result),
      buffer_(static_cast<size_t>(size > 0 ? size : 0), 0xCD),
      actual_length_(size) {
  allocator_->AddRef();
}

ScriptedSample::~ScriptedSample() {
  // Must come before Release: that may drop the last reference and destroy the allocator together
  // with the mutex SampleReturned locks.
  allocator_->SampleReturned();
  allocator_->Release();
}

HRESULT TT_STDCALL ScriptedSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  if (FAILED(get_pointer_result_)) {
    *buffer = nullptr;
    return get_pointer_result_;
  }
  *buffer = buffer_.data();
  return S_OK;
}

// The capacity, fixed at construction; SetActualDataLength changes the length of valid data and
// never this.
LONG TT_STDCALL ScriptedSample::GetSize() { return static_cast<LONG>(buffer_.size()); }

HRESULT TT_STDCALL ScriptedSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  // The caller's two values are left untouched in this case.
  if (!has_time_) return kSampleTimeNotSet;
  *start = start_;
  *end = end_;
  return S_OK;
}

HRESULT TT_STDCALL ScriptedSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  // A null start clears the time, whatever end holds.
  if (!start) {
    has_time_ = false;
    return S_OK;
  }
  has_time_ = true;
  start_ = *start;
  // Without an end the sample lasts one unit: a start of 500 gives an end of 501.
  end_ = end ? *end : *start + 1;
  return S_OK;
}

HRESULT TT_STDCALL ScriptedSample::IsSyncPoint() { return sync_point_ ? S_OK : S_FALSE; }
HRESULT TT_STDCALL ScriptedSample::SetSyncPoint(BOOL sync_point) {
  sync_point_ = sync_point != FALSE;
  return S_OK;
}
HRESULT TT_STDCALL ScriptedSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }
HRESULT TT_STDCALL ScriptedSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}
LONG TT_STDCALL ScriptedSample::GetActualDataLength() { return actual_length_; }
HRESULT TT_STDCALL ScriptedSample::SetActualDataLength(LONG length) {
  // Both limits are allowed: a buffer of 8820 bytes takes 0 to 8820 and refuses 8821, keeping the
  // old length.
  if (length < 0 || length > GetSize()) return E_INVALIDARG;
  actual_length_ = length;
  return S_OK;
}
HRESULT TT_STDCALL ScriptedSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  // A success code that, with the null type, says the format has not changed.
  return S_FALSE;
}
HRESULT TT_STDCALL ScriptedSample::SetMediaType(AM_MEDIA_TYPE*) { return E_NOTIMPL; }
HRESULT TT_STDCALL ScriptedSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }
HRESULT TT_STDCALL ScriptedSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}
HRESULT TT_STDCALL ScriptedSample::GetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
HRESULT TT_STDCALL ScriptedSample::SetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

void ScriptedAllocator::SetSetPropertiesResults(std::vector<HRESULT> results, HRESULT fallback) {
  std::lock_guard lock(mutex_);
  // Replaces whatever an earlier script had left unused.
  set_properties_results_.assign(results.begin(), results.end());
  set_properties_fallback_ = fallback;
}
void ScriptedAllocator::SetActualProperties(const ALLOCATOR_PROPERTIES& actual) {
  std::lock_guard lock(mutex_);
  // Nothing clears this again, so the override applies to each later SetProperties that succeeds.
  has_actual_override_ = true;
  actual_override_ = actual;
}
void ScriptedAllocator::SetCommitResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  commit_result_ = hr;
}
void ScriptedAllocator::SetDecommitResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  decommit_result_ = hr;
}
void ScriptedAllocator::SetGetBufferFailures(std::vector<HRESULT> failures) {
  std::lock_guard lock(mutex_);
  get_buffer_failures_.assign(failures.begin(), failures.end());
}

void ScriptedAllocator::SetSampleGetPointerResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  sample_get_pointer_result_ = hr;
}

std::vector<ALLOCATOR_PROPERTIES> ScriptedAllocator::SetPropertiesRequests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
ALLOCATOR_PROPERTIES ScriptedAllocator::Properties() const {
  std::lock_guard lock(mutex_);
  return properties_;
}
int ScriptedAllocator::CommitCalls() const {
  std::lock_guard lock(mutex_);
  return commit_calls_;
}
int ScriptedAllocator::DecommitCalls() const {
  std::lock_guard lock(mutex_);
  return decommit_calls_;
}
int ScriptedAllocator::GetBufferCalls() const {
  std::lock_guard lock(mutex_);
  return get_buffer_calls_;
}
bool ScriptedAllocator::Committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}
int ScriptedAllocator::TimedOutGetBuffers() const {
  std::lock_guard lock(mutex_);
  return timed_out_get_buffers_;
}

int ScriptedAllocator::BlockedGetBuffers() const {
  std::lock_guard lock(mutex_);
  return blocked_get_buffers_;
}

bool ScriptedAllocator::WaitUntilBlocked(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex while asleep, which lets GetBuffer get in and raise the count.
  return changed_.wait_for(lock, limit, [&] { return blocked_get_buffers_ >= count; });
}

bool ScriptedAllocator::WaitForDecommitCalls(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count is never reset and includes failed calls, so a Decommit from before this wait counts
  // too.
  return changed_.wait_for(lock, timeout, [&] { return decommit_calls_ >= count; });
}
int ScriptedAllocator::OutstandingSamples() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

HRESULT TT_STDCALL ScriptedAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Recorded before the result is chosen, so refused requests show up in SetPropertiesRequests as
  // well.
  requests_.push_back(*request);
  HRESULT hr = set_properties_fallback_;
  if (!set_properties_results_.empty()) {
    hr = set_properties_results_.front();
    set_properties_results_.pop_front();
  }
  // A refusal leaves both the stored properties and the caller's actual as they were.
  if (FAILED(hr)) return hr;
  // The stored values also steer GetBuffer: an override with cBuffers 1 makes it wait at the
  // second sample even if the request asked for 4.
  properties_ = has_actual_override_ ? actual_override_ : *request;
  *actual = properties_;
  return hr;
}

HRESULT TT_STDCALL ScriptedAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  std::lock_guard lock(mutex_);
  *properties = properties_;
  return S_OK;
}

HRESULT TT_STDCALL ScriptedAllocator::Commit() {
  std::lock_guard lock(mutex_);
  ++commit_calls_;
  // A failing Commit is counted but leaves the committed state alone.
  if (SUCCEEDED(commit_result_)) committed_ = true;
  return commit_result_;
}

HRESULT TT_STDCALL ScriptedAllocator::Decommit() {
  HRESULT hr;
  {
    std::lock_guard lock(mutex_);
    ++decommit_calls_;
    hr = decommit_result_;
    if (SUCCEEDED(hr)) committed_ = false;
  }
  // Wakes GetBuffer and WaitForDecommitCalls alike. After a scripted failure the allocator is
  // still committed, so a blocked GetBuffer goes back to sleep.
  changed_.notify_all();
  return hr;
}

HRESULT TT_STDCALL ScriptedAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  LONG size;
  HRESULT get_pointer_result;
  {
    std::unique_lock lock(mutex_);
    ++get_buffer_calls_;
    // Scripted failures come before the commit and capacity checks, so they are given even when
    // uncommitted and take no slot.
    if (!get_buffer_failures_.empty()) {
      const HRESULT hr = get_buffer_failures_.front();
      get_buffer_failures_.pop_front();
      return hr;
    }
    // Being uncommitted also ends the wait, so that Decommit can release a sleeper. With cBuffers
    // 2, calls pass at 0 or 1 outstanding and wait at 2; zero or less means no limit.
    auto can_go = [&] { return !committed_ || properties_.cBuffers <= 0 || outstanding_ < properties_.cBuffers; };
    bool free_buffer = can_go();
    if (!free_buffer) {
      // Raised under the same lock that the wait releases, so a test that sees the count knows the
      // call has reached its wait.
      ++blocked_get_buffers_;
      changed_.notify_all();  // for WaitUntilBlocked
      free_buffer = changed_.wait_for(lock, std::chrono::seconds(10), can_go);
      --blocked_get_buffers_;
    }
    // Checked before the timeout, so a caller woken by Decommit gets this answer.
    if (!committed_) return VFW_E_NOT_COMMITTED;
    if (!free_buffer) {
      ++timed_out_get_buffers_;
      return VFW_E_TIMEOUT;
    }
    // Taken before unlocking, so two threads cannot both claim the last slot. Size and pointer
    // result are copied here for the same reason: the script may change once the lock is gone.
    ++outstanding_;
    size = properties_.cbBuffer;
    get_pointer_result = sample_get_pointer_result_;
  }
  // The throwing new, as for every double, so the nothrow fault injection
  // never fails the double itself.
  auto* made = new ScriptedSample(this, size, get_pointer_result);
  made->AddRef();  // the receiver's
  *sample = made;
  return S_OK;
}

// Does nothing to the count; a slot comes back when the sample is destroyed.
HRESULT TT_STDCALL ScriptedAllocator::ReleaseBuffer(IMediaSample*) { return S_OK; }

void ScriptedAllocator::SampleReturned() {
  {
    std::lock_guard lock(mutex_);
    --outstanding_;
  }
  // Must wake all: a single wake-up could go to a test thread waiting for another condition and
  // leave GetBuffer asleep.
  changed_.notify_all();
}

}  // namespace tacitune::testing
