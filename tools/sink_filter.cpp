#include "tools/sink_filter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "client/one_pin_enumerator.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::host {

namespace {

// Copies `text` into a fixed field of `capacity` units, cut and terminated.
void CopyName(const std::u16string& text, WCHAR* field, size_t capacity) {
  // One unit is kept for the terminator, so `capacity` must be at least 1. With 5 units of text
  // and a capacity of 4, 3 units are copied and the zero goes to index 3.
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, field);
  field[n] = 0;
}

constexpr char16_t kPinId[] = u"In";

}  // namespace

// ---------------------------------------------------------------- SinkPin

SinkPin::SinkPin(SinkFilter* filter) : InputPin(u"Input", kPinId, filter), filter_(filter) {}

bool SinkPin::Accepts(const AM_MEDIA_TYPE& type) { return SinkFilter::AcceptsType(type); }

HRESULT SinkPin::CanChangeConnection() {
  MutexLock lock(&filter_->mutex_);
  return filter_->state_ == State_Stopped ? S_OK : VFW_E_NOT_STOPPED;
}

void SinkPin::OnConnected(const AM_MEDIA_TYPE& type) {
  // Accepts saw at least a WAVEFORMATEX's first 16 bytes.
  WAVEFORMATEX format{};
  std::memcpy(&format, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof format));
  MutexLock lock(&filter_->mutex_);
  filter_->block_align_.store(format.nBlockAlign, std::memory_order_relaxed);
  filter_->Admit();
}

void SinkPin::OnDisconnected() {
  MutexLock lock(&filter_->mutex_);
  filter_->block_align_.store(1, std::memory_order_relaxed);
  filter_->Admit();
}

HRESULT SinkPin::OnEndOfStream() {
  SinkFilter& f = *filter_;
  // A paced sink plays its last sample out before the stream ends, as an
  // audio renderer does: a live render lasts its length. A stop or flush
  // meanwhile ends the wait; the checks below answer for it.
  if (f.pace_) f.WaitForStreamTime(f.position_.load(std::memory_order_acquire));
  // Held across Notify, so that the graph cannot leave (and go) meanwhile.
  const RecursiveMutexLock events(&f.events_mutex_);
  {
    MutexLock lock(&f.mutex_);
    if (f.state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (IsFlushing() || f.refused_ || f.end_of_stream_) return S_OK;
    f.end_of_stream_ = true;
    f.Admit();
  }
  if (f.event_sink_) f.event_sink_->Notify(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

void SinkPin::OnBeginFlush() {
  {
    MutexLock lock(&filter_->mutex_);
    filter_->Admit();
  }
  // Wakes a paced Receive, which sees the flush and gives its sample up.
  filter_->state_changed_.notify_all();
}

void SinkPin::OnEndFlush() {
  MutexLock lock(&filter_->mutex_);
  filter_->Admit();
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
  // A sample that comes while stopped, flushing or refused is turned away unjudged, so it raises
  // no error event.
  if (admitted != S_OK) return admitted;
  seen.expected = f.next_start_.load(std::memory_order_relaxed);
  seen.block_align = f.block_align_.load(std::memory_order_relaxed);
  // With blocks of 4 bytes, a length of 1764 is 441 whole blocks and passes, while 1766 leaves 2
  // bytes over and is refused. An empty sample may lack a data pointer. Refuse repeats these
  // tests, so a change here needs one there.
  if (!seen.timed || seen.start != seen.expected || seen.end < seen.start || seen.length < 0 ||
      seen.length > seen.size || seen.length % seen.block_align != 0 || (seen.length > 0 && !seen.has_data)) {
    return Refuse(seen);
  }
  // Advanced before the wait and the write, so it follows the samples checked, whereas `position_`
  // follows those delivered.
  f.next_start_.store(seen.end, std::memory_order_relaxed);
  if (f.pace_) return DeliverPaced(seen.start, seen.end, data, seen.length);
  return Deliver(seen.end, data, seen.length);
}

HRESULT SinkPin::Deliver(REFERENCE_TIME end, const BYTE* data, LONG length) {
  SinkFilter& f = *filter_;
  // A failed write leaves the position and the count at the last good sample. An empty sample
  // skips the write but still counts and moves the position.
  if (length > 0 && !f.output_->Write(data, static_cast<size_t>(length))) return RefuseWrite();
  // The streaming thread is the only writer while samples are taken: plain
  // stores, no locked read-modify-write per sample.
  f.position_.store(end, std::memory_order_release);
  f.samples_.store(f.samples_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return S_OK;
}

HRESULT TT_STDCALL SinkPin::DeliverPaced(REFERENCE_TIME start, REFERENCE_TIME end, const BYTE* data, LONG length) {
  // The filter stopped or began a flush during the wait: the sample is dropped without an event or
  // a failure text.
  if (!filter_->WaitForStreamTime(start)) return S_FALSE;
  return Deliver(end, data, length);
}

HRESULT TT_STDCALL SinkPin::RefuseWrite() {
  SinkFilter& f = *filter_;
  // The source sees only S_FALSE. The error code travels in the EC_ERRORABORT event and the
  // output's text is kept for Failure.
  return f.Reject(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), f.output_->Error());
}

HRESULT TT_STDCALL SinkPin::Refuse(const SampleFacts& seen) {
  std::string problem;
  // The tests run in Receive's order, so the text names the first one that failed. The last branch
  // is what remains: a positive length without a pointer. A check added only to Receive would be
  // misreported there.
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

HRESULT TT_STDCALL SinkPin::ReceiveCanBlock() { return filter_->pace_ ? S_OK : S_FALSE; }

// ------------------------------------------------------------- SinkFilter

SinkFilter* SinkFilter::Create(PcmOutput* output, bool pace) {
  auto* filter = new SinkFilter(output, pace);
  filter->AddRef();
  return filter;
}

// The pin, a member, lets its connection go after this.
SinkFilter::~SinkFilter() {
  if (clock_) clock_->Release();
}

void SinkFilter::Admit() {
  HRESULT admission = S_OK;
  if (state_ == State_Stopped) {
    admission = VFW_E_WRONG_STATE;
  } else if (!pin_.IsConnected()) {
    admission = VFW_E_NOT_CONNECTED;
  } else if (pin_.IsFlushing() || refused_) {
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
  // An empty subtype is let through because the format tag below still has to say PCM.
  if (type.subtype != MEDIASUBTYPE_PCM && type.subtype != GUID_NULL) return false;
  // 16 bytes reach to the end of the bits per sample, the last field tested here.
  if (type.formattype != FORMAT_WaveFormatEx || !type.pbFormat || type.cbFormat < 16) return false;
  WAVEFORMATEX format{};
  std::memcpy(&format, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof format));
  if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0 || format.nSamplesPerSec == 0) return false;
  if (format.wBitsPerSample == 0 || format.wBitsPerSample % 8 != 0 || format.wBitsPerSample > 32) return false;
  // Two channels of 16 bits make blocks of 4 bytes, and at 44,100 Hz the byte rate must be
  // 176,400. The rate is worked out in 64 bits, so a large product cannot wrap round to a match.
  const std::uint32_t block = std::uint32_t{format.nChannels} * (format.wBitsPerSample / 8);
  return format.nBlockAlign == block && format.nAvgBytesPerSec == std::uint64_t{format.nSamplesPerSec} * block;
}

HRESULT SinkFilter::Reject(HRESULT code, std::string why) {
  // Held across Notify, as in EndOfStream.
  const RecursiveMutexLock events(&events_mutex_);
  {
    MutexLock lock(&mutex_);
    if (refused_) return S_FALSE;
    refused_ = true;
    Admit();
    failure_ = std::move(why);
  }
  if (event_sink_) event_sink_->Notify(EC_ERRORABORT, code, 0);
  return S_FALSE;
}

bool SinkFilter::WaitForStreamTime(REFERENCE_TIME stream_time) {
  MutexLock lock(&mutex_);
  for (;;) {
    if (state_ == State_Stopped || pin_.IsFlushing()) return false;
    if (state_ == State_Paused) {
      ++held_;
      lock.Wait(state_changed_);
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
    lock.WaitUntil(state_changed_, std::chrono::steady_clock::now() + slice);
    --held_;
  }
}

HRESULT TT_STDCALL SinkFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kHostSinkClsid;
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::Stop() {
  {
    MutexLock lock(&mutex_);
    state_ = State_Stopped;
    Admit();
  }
  state_changed_.notify_all();
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::Pause() {
  {
    MutexLock lock(&mutex_);
    if (state_ == State_Stopped) BeginStream();
    state_ = State_Paused;
    Admit();
  }
  state_changed_.notify_all();
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::Run(REFERENCE_TIME start) {
  {
    MutexLock lock(&mutex_);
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
  MutexLock lock(&mutex_);
  *state = state_;
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::SetSyncSource(IReferenceClock* clock) {
  MutexLock lock(&mutex_);
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  MutexLock lock(&mutex_);
  return CopyOut(clock_, clock);
}

HRESULT TT_STDCALL SinkFilter::EnumPins(IEnumPins** out) {
  return client::OnePinEnumerator::Create(this, &pin_, 0, out);
}

HRESULT TT_STDCALL SinkFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  // Matches the pin's identifier as QueryId gives it, not its display name.
  if (std::u16string_view(id) != kPinId) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  return CopyOut<IPin>(&pin_, pin);
}

HRESULT TT_STDCALL SinkFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  MutexLock lock(&mutex_);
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
  const RecursiveMutexLock events(&events_mutex_);
  event_sink_ = graph ? sink : nullptr;
  MutexLock lock(&mutex_);
  graph_ = graph;
  name_ = std::move(copy);
  return S_OK;
}

HRESULT TT_STDCALL SinkFilter::QueryVendorInfo(LPWSTR* info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return E_NOTIMPL;
}

std::string SinkFilter::Failure() {
  MutexLock lock(&mutex_);
  return failure_;
}

}  // namespace tacitune::host
