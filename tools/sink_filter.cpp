#include "tools/sink_filter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tools/host_object.h"

namespace tacitune::host {

namespace {

constexpr char16_t kPinName[] = u"Input";
constexpr char16_t kPinId[] = u"In";

// Copies `text` into a fixed field of `capacity` units, cut and terminated.
void CopyName(const std::u16string& text, WCHAR* field, size_t capacity) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, field);
  field[n] = 0;
}

// Enumerates the sink's one pin. Holds a reference on the filter.
class OnePinEnumerator final : public HostObject<IEnumPins, IID_IEnumPins> {
 public:
  OnePinEnumerator(IBaseFilter* filter, IPin* pin, ULONG position) : filter_(filter), pin_(pin), position_(position) {
    filter_->AddRef();
  }
  HRESULT TT_STDCALL Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins) return E_POINTER;
    if (count != 1 && !fetched) return E_POINTER;
    ULONG n = 0;
    if (count > 0 && position_.load() == 0) {
      position_ = 1;
      pins[0] = pin_;
      pin_->AddRef();
      n = 1;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT TT_STDCALL Skip(ULONG count) override {
    const ULONG position = position_.load();
    if (position + count > 1) {
      position_ = 1;
      return S_FALSE;
    }
    position_ = position + count;
    return S_OK;
  }
  HRESULT TT_STDCALL Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT TT_STDCALL Clone(IEnumPins** out) override {
    if (!out) return E_POINTER;
    *out = new OnePinEnumerator(filter_, pin_, position_.load());
    return S_OK;
  }

 private:
  ~OnePinEnumerator() override { filter_->Release(); }
  IBaseFilter* filter_;
  IPin* pin_;
  std::atomic<ULONG> position_;
};

// The sink prefers no type: it takes what the source offers.
class NoTypeEnumerator final : public HostObject<IEnumMediaTypes, IID_IEnumMediaTypes> {
 public:
  HRESULT TT_STDCALL Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (!types) return E_POINTER;
    if (count != 1 && !fetched) return E_POINTER;
    if (fetched) *fetched = 0;
    return count == 0 ? S_OK : S_FALSE;
  }
  HRESULT TT_STDCALL Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
  HRESULT TT_STDCALL Reset() override { return S_OK; }
  HRESULT TT_STDCALL Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new NoTypeEnumerator();
    return S_OK;
  }
};

}  // namespace

// ---------------------------------------------------------------- SinkPin

HRESULT TT_STDCALL SinkPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin) {
    *ppv = static_cast<IPin*>(this);
  } else if (riid == IID_IMemInputPin) {
    *ppv = static_cast<IMemInputPin*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Holding the pin holds the filter.
ULONG TT_STDCALL SinkPin::AddRef() { return filter_->AddRef(); }
ULONG TT_STDCALL SinkPin::Release() { return filter_->Release(); }

HRESULT TT_STDCALL SinkPin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE*) {
  if (!receive_pin) return E_POINTER;
  // An input pin is connected to, it does not connect.
  return E_UNEXPECTED;
}

HRESULT TT_STDCALL SinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  SinkFilter& f = *filter_;
  std::lock_guard lock(f.mutex_);
  if (f.peer_) return VFW_E_ALREADY_CONNECTED;
  if (f.state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (!SinkFilter::AcceptsType(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
  f.format_.assign(type->pbFormat, type->pbFormat + type->cbFormat);
  f.connection_type_ = *type;
  f.connection_type_.pUnk = nullptr;
  f.connection_type_.pbFormat = f.format_.data();
  WAVEFORMATEX format{};
  std::memcpy(&format, f.format_.data(), std::min(f.format_.size(), sizeof format));
  f.block_align_.store(format.nBlockAlign, std::memory_order_relaxed);
  f.peer_ = connector;
  f.peer_->AddRef();
  f.Admit();
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::Disconnect() {
  SinkFilter& f = *filter_;
  std::lock_guard lock(f.mutex_);
  if (f.state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!f.peer_) return S_FALSE;
  f.ReleaseConnection();
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  std::lock_guard lock(filter_->mutex_);
  CopyOut(filter_->peer_, pin);
  return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TT_STDCALL SinkPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  SinkFilter& f = *filter_;
  std::lock_guard lock(f.mutex_);
  if (!f.peer_) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  BYTE* block = nullptr;
  if (!f.format_.empty()) {
    block = static_cast<BYTE*>(CoTaskMemAlloc(f.format_.size()));
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, f.format_.data(), f.format_.size());
  }
  *type = f.connection_type_;
  type->pbFormat = block;
  type->cbFormat = static_cast<ULONG>(f.format_.size());
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  CopyOut<IBaseFilter>(filter_, &info->pFilter);
  info->dir = PINDIR_INPUT;
  CopyName(kPinName, info->achName, MAX_PIN_NAME);
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = PINDIR_INPUT;
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinId));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, kPinId, sizeof kPinId);
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return SinkFilter::AcceptsType(*type) ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL SinkPin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = new NoTypeEnumerator();
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT TT_STDCALL SinkPin::EndOfStream() {
  SinkFilter& f = *filter_;
  // A paced sink plays its last sample out before the stream ends, as an
  // audio renderer does: a live render lasts its length. A stop or flush
  // meanwhile ends the wait; the checks below answer for it.
  if (f.pace_) f.WaitForStreamTime(f.position_.load(std::memory_order_acquire));
  // Held across Notify, so that the graph cannot leave (and go) meanwhile.
  const std::lock_guard events(f.events_mutex_);
  {
    std::lock_guard lock(f.mutex_);
    if (f.state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (f.flushing_ || f.refused_ || f.end_of_stream_) return S_OK;
    f.end_of_stream_ = true;
    f.Admit();
  }
  if (f.event_sink_) f.event_sink_->Notify(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::BeginFlush() {
  {
    std::lock_guard lock(filter_->mutex_);
    filter_->flushing_ = true;
    filter_->Admit();
  }
  filter_->state_changed_.notify_all();
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::EndFlush() {
  std::lock_guard lock(filter_->mutex_);
  filter_->flushing_ = false;
  filter_->Admit();
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT TT_STDCALL SinkPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

HRESULT TT_STDCALL SinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (!allocator) return E_POINTER;
  std::lock_guard lock(filter_->mutex_);
  allocator->AddRef();
  if (filter_->allocator_) filter_->allocator_->Release();
  filter_->allocator_ = allocator;
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  return E_NOTIMPL;
}

HRESULT TT_STDCALL SinkPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  SinkFilter& f = *filter_;
  SampleFacts seen;
  seen.timed = SUCCEEDED(sample->GetTime(&seen.start, &seen.end));
  seen.length = sample->GetActualDataLength();
  seen.size = sample->GetSize();
  BYTE* data = nullptr;
  seen.has_data = SUCCEEDED(sample->GetPointer(&data)) && data;
  // The streaming thread's path: no lock unless the sample is refused, and
  // no call into the C library, so this Windows-convention method saves no
  // registers for one; refusals and pacing are functions of their own.
  const HRESULT admitted = f.admission_.load(std::memory_order_acquire);
  if (admitted != S_OK) return admitted;
  seen.expected = f.next_start_.load(std::memory_order_relaxed);
  seen.block_align = f.block_align_.load(std::memory_order_relaxed);
  if (!seen.timed || seen.start != seen.expected || seen.end < seen.start || seen.length < 0 ||
      seen.length > seen.size || seen.length % seen.block_align != 0 || (seen.length > 0 && !seen.has_data)) {
    return Refuse(seen);
  }
  f.next_start_.store(seen.end, std::memory_order_relaxed);
  if (f.pace_) return DeliverPaced(seen.start, seen.end, data, seen.length);
  return Deliver(seen.end, data, seen.length);
}

HRESULT SinkPin::Deliver(REFERENCE_TIME end, const BYTE* data, LONG length) {
  SinkFilter& f = *filter_;
  if (length > 0 && !f.output_->Write(data, static_cast<size_t>(length))) return RefuseWrite();
  // The streaming thread is the only writer while samples are taken: plain
  // stores, no locked read-modify-write per sample.
  f.position_.store(end, std::memory_order_release);
  f.samples_.store(f.samples_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::DeliverPaced(REFERENCE_TIME start, REFERENCE_TIME end, const BYTE* data, LONG length) {
  if (!filter_->WaitForStreamTime(start)) return S_FALSE;
  return Deliver(end, data, length);
}

HRESULT TT_STDCALL SinkPin::RefuseWrite() {
  SinkFilter& f = *filter_;
  return f.Reject(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), f.output_->Error());
}

HRESULT TT_STDCALL SinkPin::Refuse(const SampleFacts& seen) {
  std::string problem;
  if (!seen.timed) {
    problem = "a sample came without time stamps";
  } else if (seen.start != seen.expected) {
    problem = "sample times are not contiguous: expected a start of " + std::to_string(seen.expected) + ", got " +
              std::to_string(seen.start);
  } else if (seen.end < seen.start) {
    problem = "a sample ends (" + std::to_string(seen.end) + ") before it starts (" + std::to_string(seen.start) + ")";
  } else if (seen.length < 0 || seen.length > seen.size) {
    problem =
        "a sample claims " + std::to_string(seen.length) + " bytes of data in a buffer of " + std::to_string(seen.size);
  } else if (seen.length % seen.block_align != 0) {
    problem = "a sample of " + std::to_string(seen.length) + " bytes does not hold whole blocks of " +
              std::to_string(seen.block_align) + " bytes";
  } else {
    problem = "a sample has no data pointer";
  }
  return filter_->Reject(E_FAIL, problem);
}

HRESULT TT_STDCALL SinkPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (*processed < count && hr == S_OK) {
    hr = Receive(samples[*processed]);
    if (hr == S_OK) ++*processed;
  }
  return hr;
}

HRESULT TT_STDCALL SinkPin::ReceiveCanBlock() { return filter_->pace_ ? S_OK : S_FALSE; }

// ------------------------------------------------------------- SinkFilter

SinkFilter::~SinkFilter() {
  ReleaseConnection();
  if (clock_) clock_->Release();
}

void SinkFilter::ReleaseConnection() {
  if (peer_) peer_->Release();
  if (allocator_) allocator_->Release();
  peer_ = nullptr;
  allocator_ = nullptr;
  connection_type_ = AM_MEDIA_TYPE{};
  format_.clear();
  block_align_.store(1, std::memory_order_relaxed);
  Admit();
}

void SinkFilter::Admit() {
  HRESULT admission = S_OK;
  if (state_ == State_Stopped) {
    admission = VFW_E_WRONG_STATE;
  } else if (!peer_) {
    admission = VFW_E_NOT_CONNECTED;
  } else if (flushing_ || refused_) {
    admission = S_FALSE;
  } else if (end_of_stream_) {
    // The stream has ended: a sample now breaks the protocol, and is not
    // written after what the render took as complete.
    admission = VFW_E_WRONG_STATE;
  }
  admission_.store(admission, std::memory_order_release);
}

void SinkFilter::BeginStream() {
  next_start_.store(0, std::memory_order_relaxed);
  refused_ = false;
  failure_.clear();
  end_of_stream_ = false;
  position_ = 0;
  samples_ = 0;
}

bool SinkFilter::AcceptsType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Audio) return false;
  if (type.subtype != MEDIASUBTYPE_PCM && type.subtype != GUID_NULL) return false;
  if (type.formattype != FORMAT_WaveFormatEx || !type.pbFormat || type.cbFormat < 16) return false;
  WAVEFORMATEX format{};
  std::memcpy(&format, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof format));
  if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0 || format.nSamplesPerSec == 0) return false;
  if (format.wBitsPerSample == 0 || format.wBitsPerSample % 8 != 0 || format.wBitsPerSample > 32) return false;
  const std::uint32_t block = std::uint32_t{format.nChannels} * (format.wBitsPerSample / 8);
  return format.nBlockAlign == block && format.nAvgBytesPerSec == std::uint64_t{format.nSamplesPerSec} * block;
}

HRESULT SinkFilter::Reject(HRESULT code, std::string why) {
  // Held across Notify, as in EndOfStream.
  const std::lock_guard events(events_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (refused_) return S_FALSE;
    refused_ = true;
    Admit();
    failure_ = std::move(why);
  }
  if (event_sink_) event_sink_->Notify(EC_ERRORABORT, code, 0);
  return S_FALSE;
}

bool SinkFilter::WaitForStreamTime(REFERENCE_TIME stream_time) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (state_ == State_Stopped || flushing_) return false;
    if (state_ == State_Paused) {
      ++held_;
      state_changed_.wait(lock);
      --held_;
      continue;
    }
    if (!clock_) return true;
    REFERENCE_TIME now = 0;
    if (FAILED(clock_->GetTime(&now))) return true;
    const REFERENCE_TIME due = run_start_ + stream_time;
    if (now >= due) return true;
    // Waits in slices, so a clock other than ours still paces correctly.
    const auto slice = std::chrono::microseconds(std::min<REFERENCE_TIME>((due - now + 9) / 10, 100'000));
    ++held_;
    state_changed_.wait_for(lock, slice);
    --held_;
  }
}

HRESULT TT_STDCALL SinkFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
    *ppv = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TT_STDCALL SinkFilter::AddRef() { return ++refs_; }

ULONG TT_STDCALL SinkFilter::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT TT_STDCALL SinkFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kHostSinkClsid;
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::Stop() {
  {
    std::lock_guard lock(mutex_);
    state_ = State_Stopped;
    Admit();
  }
  state_changed_.notify_all();
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::Pause() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State_Stopped) BeginStream();
    state_ = State_Paused;
    Admit();
  }
  state_changed_.notify_all();
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::Run(REFERENCE_TIME start) {
  {
    std::lock_guard lock(mutex_);
    // Straight from Stopped, as from Pause: a new stream.
    if (state_ == State_Stopped) BeginStream();
    run_start_ = start;
    state_ = State_Running;
    Admit();
  }
  state_changed_.notify_all();
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::lock_guard lock(mutex_);
  *state = state_;
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(mutex_);
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard lock(mutex_);
  return CopyOut(clock_, clock);
}

HRESULT TT_STDCALL SinkFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = new OnePinEnumerator(this, &pin_, 0);
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  if (std::u16string_view(id) != kPinId) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  return CopyOut<IPin>(&pin_, pin);
}

HRESULT TT_STDCALL SinkFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard lock(mutex_);
  CopyName(name_, info->achName, MAX_FILTER_NAME);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  IMediaEventSink* sink = nullptr;
  // The graph holds the filter, so the filter keeps no reference on the
  // graph or its event sink.
  if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    sink->Release();
  }
  std::u16string copy = graph && name ? std::u16string(name) : std::u16string();
  // Waits for a Notify in progress: once this returns, no event reaches
  // the graph the filter left, which may then go at once.
  const std::lock_guard events(events_mutex_);
  event_sink_ = graph ? sink : nullptr;
  std::lock_guard lock(mutex_);
  graph_ = graph;
  name_ = std::move(copy);
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::QueryVendorInfo(LPWSTR* info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return E_NOTIMPL;
}

std::vector<BYTE> SinkFilter::ConnectionFormat() {
  std::lock_guard lock(mutex_);
  return format_;
}

std::string SinkFilter::Failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace tacitune::host
