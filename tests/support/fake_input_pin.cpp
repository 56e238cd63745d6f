/*
 * Answers a connecting output pin and its stream from values a test stores beforehand, and keeps a
 * history of the calls. Setters and getters touch their fields under mutex_, while the peer's
 * calls arrive through overridden interface methods or through hooks of the InputPin base. Receive
 * and OnEndOfStream share one path: record under the lock, release it, wake waiters on changed_,
 * then let a copied callback replace the scripted result. A script has to be in place before the
 * call it should affect. The enumerator at the end works on its own copy of the type list.
 */
#include "tests/support/fake_input_pin.h"

#include <cstring>

#include "platform/functions.h"

namespace tacitune::testing {

namespace {

// The record comes from CoTaskMemAlloc because a caller of IEnumMediaTypes::Next frees it with the
// COM task allocator. Null means that allocation failed.
AM_MEDIA_TYPE* TaskCopy(const AM_MEDIA_TYPE& type) {
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (record) CopyTypeContents(*record, type);
  return record;
}

}  // namespace

FakeInputPin::FakeInputPin() : InputPin(u"Fake In", u"In", nullptr) {}
FakeInputPin::~FakeInputPin() = default;

void FakeInputPin::SetDirection(PIN_DIRECTION direction) {
  std::lock_guard lock(mutex_);
  direction_ = direction;
}
void FakeInputPin::SetQueryDirectionResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  query_direction_result_ = hr;
}
void FakeInputPin::SetTypes(std::vector<OwnedMediaType> types) {
  std::lock_guard lock(mutex_);
  types_ = std::move(types);
}
void FakeInputPin::SetEnumMediaTypesResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  enum_media_types_result_ = hr;
}
void FakeInputPin::SetEnumeratorResetResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  enumerator_reset_result_ = hr;
}
void FakeInputPin::SetReceiveConnectionResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  receive_connection_result_ = hr;
}
void FakeInputPin::SetReceiveConnectionCallback(std::function<HRESULT(const AM_MEDIA_TYPE&)> callback) {
  std::lock_guard lock(mutex_);
  receive_connection_callback_ = std::move(callback);
}
void FakeInputPin::SetHasMemInputPin(bool has) {
  std::lock_guard lock(mutex_);
  has_mem_input_pin_ = has;
}
void FakeInputPin::SetAllocatorRequirements(HRESULT hr, ALLOCATOR_PROPERTIES properties) {
  std::lock_guard lock(mutex_);
  requirements_result_ = hr;
  requirements_ = properties;
}
void FakeInputPin::SetOwnAllocator(IMemAllocator* allocator, HRESULT failure) {
  std::lock_guard lock(mutex_);
  // A null allocator switches ProposeAllocator back to answering with `failure`.
  own_allocator_.Copy(allocator);
  get_allocator_failure_ = failure;
}
void FakeInputPin::SetNotifyAllocatorResults(std::vector<HRESULT> results) {
  std::lock_guard lock(mutex_);
  notify_results_ = std::move(results);
}
void FakeInputPin::SetReceiveResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  receive_result_ = hr;
}
void FakeInputPin::SetReceiveCallback(std::function<HRESULT(IMediaSample*)> callback) {
  std::lock_guard lock(mutex_);
  receive_callback_ = std::move(callback);
}
void FakeInputPin::SetEndOfStreamResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  end_of_stream_result_ = hr;
}
void FakeInputPin::SetEndOfStreamCallback(std::function<HRESULT()> callback) {
  std::lock_guard lock(mutex_);
  end_of_stream_callback_ = std::move(callback);
}

std::vector<OwnedMediaType> FakeInputPin::ReceivedConnectionTypes() const {
  std::lock_guard lock(mutex_);
  return received_types_;
}
int FakeInputPin::ReceiveConnectionCalls() const {
  std::lock_guard lock(mutex_);
  return receive_connection_calls_;
}
int FakeInputPin::DisconnectCalls() const {
  std::lock_guard lock(mutex_);
  return disconnect_calls_;
}
IPin* FakeInputPin::Connector() const {
  // The pin keeps its reference while connected.
  return Peer().Get();
}
std::vector<NotifiedAllocator> FakeInputPin::NotifiedAllocators() const {
  std::lock_guard lock(mutex_);
  return notified_;
}
int FakeInputPin::GetAllocatorCalls() const {
  std::lock_guard lock(mutex_);
  return get_allocator_calls_;
}
int FakeInputPin::RequirementsCalls() const {
  std::lock_guard lock(mutex_);
  return requirements_calls_;
}
std::vector<ReceivedSample> FakeInputPin::Samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}
int FakeInputPin::EndOfStreamCount() const {
  std::lock_guard lock(mutex_);
  return end_of_stream_count_;
}
int FakeInputPin::BeginFlushCount() const {
  std::lock_guard lock(mutex_);
  return begin_flush_count_;
}
int FakeInputPin::EndFlushCount() const {
  std::lock_guard lock(mutex_);
  return end_flush_count_;
}
std::vector<ReceivedSegment> FakeInputPin::Segments() const {
  std::lock_guard lock(mutex_);
  return segments_;
}
int FakeInputPin::EnumMediaTypesCalls() const {
  std::lock_guard lock(mutex_);
  return enum_media_types_calls_;
}

// The predicate runs with mutex_ held, so it must not call a getter that locks it again, such as
// Samples(). It is tested at once, after each wake and at the timeout. Wakes come from connection,
// disconnection, samples, end of stream, flushes and segments; the allocator and type-list calls
// send none.
bool FakeInputPin::WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, predicate);
}
bool FakeInputPin::WaitForSamples(size_t count, std::chrono::milliseconds timeout) const {
  // At least `count`, because further samples may arrive before the waiter gets the mutex back.
  return WaitUntil([&] { return samples_.size() >= count; }, timeout);
}
bool FakeInputPin::WaitForEndOfStream(int count, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return end_of_stream_count_ >= count; }, timeout);
}

HRESULT TT_STDCALL FakeInputPin::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IMemInputPin) {
    std::lock_guard lock(mutex_);
    if (!has_mem_input_pin_) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
  }
  return InputPin::QueryInterface(riid, ppv);
}

// Null arguments are turned away before anything is counted. The attempt is recorded ahead of the
// base call, so a refused connection still shows up in the records. The lock ends before that call
// because the CheckConnection hook takes mutex_ itself.
HRESULT TT_STDCALL FakeInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  {
    std::lock_guard lock(mutex_);
    ++receive_connection_calls_;
    received_types_.emplace_back(*type);
  }
  const HRESULT hr = InputPin::ReceiveConnection(connector, type);
  changed_.notify_all();
  return hr;
}

// Gives the scripted verdict on a connection. A callback overrides receive_connection_result_
// entirely, and runs unlocked so that it may use the fake's own getters and setters.
HRESULT FakeInputPin::CheckConnection(IPin*, const AM_MEDIA_TYPE& type) {
  std::function<HRESULT(const AM_MEDIA_TYPE&)> callback;
  HRESULT hr;
  {
    std::lock_guard lock(mutex_);
    callback = receive_connection_callback_;
    hr = receive_connection_result_;
  }
  return callback ? callback(type) : hr;
}

HRESULT TT_STDCALL FakeInputPin::Disconnect() {
  {
    std::lock_guard lock(mutex_);
    ++disconnect_calls_;
  }
  const HRESULT hr = InputPin::Disconnect();
  changed_.notify_all();
  return hr;
}

HRESULT TT_STDCALL FakeInputPin::QueryPinInfo(PIN_INFO* info) {
  const HRESULT hr = InputPin::QueryPinInfo(info);
  if (SUCCEEDED(hr)) {
    std::lock_guard lock(mutex_);
    // Overwrites only the direction the base filled in, so this agrees with QueryDirection. A
    // scripted QueryDirection failure has no effect here.
    info->dir = direction_;
  }
  return hr;
}

HRESULT TT_STDCALL FakeInputPin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Only failures are passed on; a scripted S_FALSE would still store the direction and answer
  // S_OK.
  if (FAILED(query_direction_result_)) return query_direction_result_;
  *direction = direction_;
  return S_OK;
}

HRESULT TT_STDCALL FakeInputPin::EnumMediaTypes(IEnumMediaTypes** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  std::lock_guard lock(mutex_);
  ++enum_media_types_calls_;
  if (FAILED(enum_media_types_result_)) return enum_media_types_result_;
  // Throwing new: the double's own allocations stay out of the nothrow
  // fault sweeps, which count the module's.
  auto* list = new ListTypeEnumerator(types_, enumerator_reset_result_);
  // A new object starts with a count of 0; this reference is the one the caller releases.
  list->AddRef();
  *enumerator = list;
  return S_OK;
}

HRESULT FakeInputPin::OnEndOfStream() {
  HRESULT hr;
  std::function<HRESULT()> callback;
  {
    std::lock_guard lock(mutex_);
    ++end_of_stream_count_;
    hr = end_of_stream_result_;
    callback = end_of_stream_callback_;
  }
  // Waiters are woken before the callback runs, so a test can see the end of stream while the
  // callback is still holding the worker.
  changed_.notify_all();
  if (callback) hr = callback();
  return hr;
}

void FakeInputPin::OnBeginFlush() {
  {
    std::lock_guard lock(mutex_);
    ++begin_flush_count_;
  }
  changed_.notify_all();
}

void FakeInputPin::OnEndFlush() {
  {
    std::lock_guard lock(mutex_);
    ++end_flush_count_;
  }
  changed_.notify_all();
}

HRESULT FakeInputPin::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    std::lock_guard lock(mutex_);
    segments_.push_back({start, stop, rate});
  }
  changed_.notify_all();
  return S_OK;
}

HRESULT FakeInputPin::ProposeAllocator(IMemAllocator** allocator) {
  std::lock_guard lock(mutex_);
  ++get_allocator_calls_;
  if (!own_allocator_) return get_allocator_failure_;
  return own_allocator_.CopyTo(allocator);
}

HRESULT FakeInputPin::CheckAllocator(IMemAllocator* allocator, BOOL read_only) {
  std::lock_guard lock(mutex_);
  // The index is the number of calls recorded earlier. With the answers {E_FAIL, S_OK}, calls 0
  // and 1 take their own entries and call 2 is clamped to index 1, S_OK. Setting a new list does
  // not restart the count: after two calls, the next one looks at index 2.
  const size_t call = notified_.size();
  notified_.push_back({allocator, read_only});
  if (notify_results_.empty()) return S_OK;
  return notify_results_[call < notify_results_.size() ? call : notify_results_.size() - 1];
}

HRESULT FakeInputPin::AllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  std::lock_guard lock(mutex_);
  ++requirements_calls_;
  // On a scripted failure the caller's structure is left untouched.
  if (SUCCEEDED(requirements_result_)) *properties = requirements_;
  return requirements_result_;
}

// Replaces the base's Receive without calling it. The sample's properties are read out before the
// lock is taken and stored by value, so the record stays valid after the sample is released or
// reused.
HRESULT TT_STDCALL FakeInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  ReceivedSample record;
  record.time_result = sample->GetTime(&record.start, &record.end);
  record.actual_length = sample->GetActualDataLength();
  record.size = sample->GetSize();
  // Compared with S_OK because S_FALSE, the answer for "no", is also a success code.
  record.sync_point = sample->IsSyncPoint() == S_OK;
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  BYTE* data = nullptr;
  // Starts true only when there is a data pointer, then falls at the first nonzero byte. An empty
  // sample with a pointer therefore counts as all zero, and one without a pointer does not.
  record.all_zero = SUCCEEDED(sample->GetPointer(&data)) && data;
  for (LONG i = 0; record.all_zero && i < record.actual_length; ++i) record.all_zero = data[i] == 0;

  std::function<HRESULT(IMediaSample*)> callback;
  HRESULT hr;
  {
    std::lock_guard lock(mutex_);
    samples_.push_back(record);
    callback = receive_callback_;
    hr = receive_result_;
  }
  changed_.notify_all();
  if (callback) hr = callback(sample);
  return hr;
}

ListTypeEnumerator::ListTypeEnumerator(std::vector<OwnedMediaType> types, HRESULT reset_result)
    : types_(std::move(types)), reset_result_(reset_result) {}

// Hands out up to `count` copies and moves on by the number stored. With three types, Next(2)
// stores two and returns S_OK; a second Next(2) stores one and returns S_FALSE.
HRESULT TT_STDCALL ListTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  ULONG stored = 0;
  while (stored < count && position_ < types_.size()) {
    types[stored] = TaskCopy(types_[position_]);
    // A failed copy ends the batch without advancing, so the same type comes up again on the next
    // call.
    if (!types[stored]) break;
    ++stored;
    ++position_;
  }
  if (fetched) *fetched = stored;
  return stored == count ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL ListTypeEnumerator::Skip(ULONG count) {
  position_ += count;
  // Reaching the end exactly is still S_OK. From position 1 of 3, Skip(2) gives 3 and S_OK, while
  // Skip(5) gives 6, is pulled back to 3 and returns S_FALSE.
  if (position_ > types_.size()) {
    position_ = types_.size();
    return S_FALSE;
  }
  return S_OK;
}

HRESULT TT_STDCALL ListTypeEnumerator::Reset() {
  // A scripted failure leaves the position where it was.
  if (FAILED(reset_result_)) return reset_result_;
  position_ = 0;
  return S_OK;
}

HRESULT TT_STDCALL ListTypeEnumerator::Clone(IEnumMediaTypes** enumerator) {
  if (!enumerator) return E_POINTER;
  auto* clone = new ListTypeEnumerator(types_, reset_result_);
  clone->AddRef();
  // The constructor starts at 0, so the position is carried over for the clone to continue from
  // the same type. Afterwards the two advance independently.
  clone->position_ = position_;
  *enumerator = clone;
  return S_OK;
}

}  // namespace tacitune::testing
