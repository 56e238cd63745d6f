#include "tone_pin.h"

#include <cstring>

#include "framework/media_type.h"

namespace tone {
namespace {

constexpr double kPi = 3.14159265358979323846264338327950;
constexpr double kHalfPi = kPi / 2;
constexpr double kTwoPi = 2 * kPi;

static_assert(std::atomic<double>::is_always_lock_free, "the settings are read without a lock");

// sin(x) for x in [0, 2π) by its series, without the C library's math
// functions: on Windows they bring the runtime's math-error hook
// (msvcrt.dll!__setusermatherr), which the Linux platform's loader does not
// provide, and a module that imports it does not load there. Folded into
// [-π/2, π/2], the terms up to x^13 leave an error below 1e-9.
double Sine(double x) {
  if (x > kHalfPi && x < 3 * kHalfPi) {
    x = kPi - x;
  } else if (x >= 3 * kHalfPi) {
    x -= kTwoPi;
  }
  const double x2 = x * x;
  return x * (1 + x2 * (-1.0 / 6 +
                        x2 * (1.0 / 120 +
                              x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 + x2 * (-1.0 / 39916800 + x2 / 6227020800.0))))));
}

// One frame: the same 16-bit sample on both channels, little-endian.
// |value| <= 32,767, rounded half away from zero.
void PutFrame(BYTE* frame, double value) {
  const auto sample = static_cast<std::int16_t>(value >= 0 ? value + 0.5 : value - 0.5);
  const BYTE bytes[2] = {static_cast<BYTE>(sample & 0xFF), static_cast<BYTE>((sample >> 8) & 0xFF)};
  std::memcpy(frame, bytes, 2);
  std::memcpy(frame + 2, bytes, 2);
}

}  // namespace

std::int64_t FramesAt(REFERENCE_TIME time) {
  // Times stay below 2^31 ms (the longest length), so the product fits.
  return (time * kToneFormat.nSamplesPerSec + kUnitsPerSecond - 1) / kUnitsPerSecond;
}

TonePin::TonePin(HRESULT* status, tacitune::SourceFilterBase* owner, const WCHAR* name)
    : StreamingPinBase(status, owner, name) {
  // A worker channel without its events could never stream: the filter is
  // refused at creation instead.
  if (status && SUCCEEDED(*status) && !ChannelReady()) *status = E_OUTOFMEMORY;
}

HRESULT TonePin::PreferredType(tacitune::OwnedMediaType& type) {
  BYTE* block = tacitune::ReserveFormat(type, sizeof(WAVEFORMATEX));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, &kToneFormat, sizeof(WAVEFORMATEX));
  return tacitune::BuildAudioType(kToneFormat, type, false);
}

HRESULT TonePin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  request->cBuffers = 1;
  request->cbBuffer = static_cast<LONG>(FramesAt(kBufferTime) * kToneFormat.nBlockAlign);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT result = allocator->SetProperties(request, &actual);
  if (FAILED(result)) return result;
  // An allocator that grants less than asked cannot hold a buffer.
  if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < request->cBuffers) return E_FAIL;
  return S_OK;
}

HRESULT TonePin::FillSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  BYTE* data = nullptr;
  const HRESULT result = sample->GetPointer(&data);
  if (FAILED(result)) return result;
  if (!data) return E_POINTER;

  // Each setting read once, as it stands.
  REFERENCE_TIME start = position_;
  REFERENCE_TIME stop = stop_.load(std::memory_order_relaxed);
  if (start >= stop) {
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(0);
    return S_FALSE;
  }
  REFERENCE_TIME end = stop - start < kBufferTime ? stop : start + kBufferTime;
  const std::int64_t frames = FramesAt(end) - FramesAt(start);
  const std::int64_t bytes = frames * kToneFormat.nBlockAlign;
  const LONG size = sample->GetSize();
  if (size < 0 || bytes > size) return VFW_E_BUFFER_OVERFLOW;

  const double amplitude = level_.load(std::memory_order_relaxed) * 32767.0;
  const double step = kTwoPi * frequency_.load(std::memory_order_relaxed) / kToneFormat.nSamplesPerSec;
  for (std::int64_t i = 0; i < frames; ++i) {
    PutFrame(data + i * kToneFormat.nBlockAlign, amplitude * Sine(phase_));
    phase_ += step;
    if (phase_ >= kTwoPi) phase_ -= kTwoPi;
  }
  position_ = end;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(static_cast<LONG>(bytes));
  return S_OK;
}

HRESULT TonePin::OnWorkerStart() {
  position_ = 0;
  phase_ = 0.0;
  return S_OK;
}

}  // namespace tone
