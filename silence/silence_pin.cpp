#include "silence/silence_pin.h"

#include <cstring>

#include "com/scoped_lock.h"
#include "framework/media_type.h"
#include "silence/silence_format.h"
#include "source/source_filter_base.h"

namespace tacitune {
namespace {

constexpr REFERENCE_TIME kDefaultStop = 100000000;  // 10 seconds
constexpr LONG kDefaultBufferMs = 100;
// The bytes of the wave format that a peer's type must repeat: everything
// before cbSize.
constexpr ULONG kComparedFormatBytes = 16;

// Bytes for `ms` milliseconds of the fixed format. The product is a 32-bit
// value divided unsigned.
ULONG BytesForMilliseconds(LONG ms) { return (static_cast<ULONG>(ms) * kSilenceFormat.nAvgBytesPerSec) / 1000u; }

}  // namespace

SilencePin::SilencePin(HRESULT* status, SourceFilterBase* owner, const WCHAR* name)
    : StreamingPinBase(status, owner, name), buffer_ms_(kDefaultBufferMs) {
  // A worker channel without its events could never stream, so the filter
  // is refused at creation instead of handed out unable to pause.
  if (status && SUCCEEDED(*status) && !ChannelReady()) *status = E_OUTOFMEMORY;
  ScopedLock hold(&state_lock_);
  stop_.store(kDefaultStop, std::memory_order_release);
}

SilencePin::~SilencePin() {
  // Lets a holder still inside the lock leave before it goes away (with
  // the member, after this body).
  state_lock_.Enter();
  state_lock_.Leave();
}

HRESULT SilencePin::SetStreamStop(REFERENCE_TIME time) {
  if (time < 0) return E_INVALIDARG;
  stop_.store(time, std::memory_order_release);
  return S_OK;
}

HRESULT SilencePin::StreamStop(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = stop_.load(std::memory_order_relaxed);
  return S_OK;
}

REFERENCE_TIME SilencePin::SampleTime() { return sample_time_.load(std::memory_order_acquire); }

HRESULT SilencePin::AcceptsType(const AM_MEDIA_TYPE& type) {
  // The format is a constant: no lock, so this answers while a Stop holds
  // the filter lock (a peer's QueryAccept from Receive).
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx) return E_INVALIDARG;
  if (type.cbFormat < kComparedFormatBytes || !type.pbFormat) return E_INVALIDARG;
  if (std::memcmp(type.pbFormat, &kSilenceFormat, kComparedFormatBytes) != 0) return E_INVALIDARG;
  return S_OK;
}

HRESULT SilencePin::ApplyType(const AM_MEDIA_TYPE& type) {
  HRESULT result = StreamingPinBase::ApplyType(type);
  if (FAILED(result)) return result;
  return AcceptsType(type);
}

HRESULT SilencePin::OfferedType(LONG position, OwnedMediaType& type) {
  // The fixed format only: no lock, as AcceptsType.
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  BYTE* block = ReserveFormat(type, sizeof(WAVEFORMATEX));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, &kSilenceFormat, sizeof(WAVEFORMATEX));
  return BuildAudioType(kSilenceFormat, type, false);
}

HRESULT SilencePin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  request->cBuffers = 1;
  request->cbBuffer = static_cast<LONG>(BytesForMilliseconds(buffer_ms_));
  ALLOCATOR_PROPERTIES actual{};
  HRESULT result = allocator->SetProperties(request, &actual);
  if (FAILED(result)) return result;
  if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < request->cBuffers) return E_FAIL;
  return S_OK;
}

HRESULT SilencePin::FillSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  BYTE* data = nullptr;
  HRESULT result = sample->GetPointer(&data);
  if (FAILED(result)) return result;
  if (!data) return E_POINTER;
  const LONG size = sample->GetSize();

  // The position is this thread's own; the stop is read once, as it stands.
  const REFERENCE_TIME position = sample_time_.load(std::memory_order_relaxed);
  REFERENCE_TIME start = position;
  REFERENCE_TIME stop = stop_.load(std::memory_order_acquire);

  if (position >= stop) {
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(0);
    return S_FALSE;
  }

  // The stream position only grows from 0 and stays below the stop here, so
  // the remainder is positive and no sum below can overflow.
  const REFERENCE_TIME step = static_cast<REFERENCE_TIME>(buffer_ms_) * kUnitsPerMillisecond;
  const REFERENCE_TIME remaining = stop - position;
  REFERENCE_TIME end = 0;
  LONG buffer_ms = buffer_ms_;
  if (remaining < step) {
    // The last buffer: shortened by the whole milliseconds it overshoots.
    const REFERENCE_TIME overshoot = step - remaining;
    buffer_ms = static_cast<LONG>(static_cast<ULONG>(buffer_ms_) -
                                  static_cast<ULONG>(static_cast<std::uint64_t>(overshoot / kUnitsPerMillisecond)));
    end = stop;
  } else {
    end = position + step;
  }

  ULONG length = BytesForMilliseconds(buffer_ms);
  const ULONG block_align = kSilenceFormat.nBlockAlign;
  if (length % block_align != 0) length += block_align - length % block_align;
  if (size < 0 || length > static_cast<ULONG>(size)) return VFW_E_BUFFER_OVERFLOW;

  sample_time_.store(end, std::memory_order_release);
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(static_cast<LONG>(length));
  std::memset(data, 0, length);
  return S_OK;
}

HRESULT SilencePin::OnWorkerStart() {
  sample_time_.store(0, std::memory_order_release);
  return S_OK;
}

HRESULT TT_STDCALL SilencePin::Notify(IBaseFilter* /*sender*/, Quality /*quality*/) { return S_OK; }

}  // namespace tacitune
