// TonePin: the tone source's one output pin. It offers the fixed PCM format
// (16-bit stereo, 22,050 Hz), asks for one buffer of 100 ms (8,820 bytes),
// and on its worker thread fills each buffer with a sine, the same on both
// channels, stamped with its times from 0 on, until the stream reaches its
// stop; then the framework sends end-of-stream.
//
// Threads and locks (the framework's rules: <framework/lock_order.h>,
// <source/streaming_pin_base.h>): the settings (frequency, level, stop) are
// single atomic values that any thread may change without a lock; the
// worker reads each once per buffer, so a change takes effect at the next
// buffer. The stream position and the phase belong to the worker thread
// alone. PreferredType reads only the constant format and takes no lock,
// so a peer may ask from its own streaming thread while a Stop waits for
// it. SizeBuffers runs during connection with the filter lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "source/streaming_pin_base.h"

namespace tone {

inline constexpr WAVEFORMATEX kToneFormat{
    WAVE_FORMAT_PCM,  // wFormatTag
    2,                // nChannels
    22050,            // nSamplesPerSec
    88200,            // nAvgBytesPerSec
    4,                // nBlockAlign
    16,               // wBitsPerSample
    0,                // cbSize
};

// Stream times are REFERENCE_TIME units of 100 ns.
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
inline constexpr REFERENCE_TIME kBufferTime = kUnitsPerSecond / 10;  // 100 ms
inline constexpr REFERENCE_TIME kDefaultStop = 5 * kUnitsPerSecond;

// The frames from time 0 to `time`, rounded up to a whole frame.
std::int64_t FramesAt(REFERENCE_TIME time);

class TonePin : public tacitune::StreamingPinBase {
 public:
  // Appends the pin to `owner`'s pin array; *status receives the outcome,
  // E_OUTOFMEMORY when the worker channel could not get its events.
  TonePin(HRESULT* status, tacitune::SourceFilterBase* owner, const WCHAR* name);

  // Any thread, no lock. The filter checks the ranges first.
  void SetFrequency(double hz) { frequency_.store(hz, std::memory_order_relaxed); }
  double Frequency() const { return frequency_.load(std::memory_order_relaxed); }
  void SetLevel(double level) { level_.store(level, std::memory_order_relaxed); }
  double Level() const { return level_.load(std::memory_order_relaxed); }
  void SetStop(REFERENCE_TIME stop) { stop_.store(stop, std::memory_order_relaxed); }

  // StreamingPinBase
  // The fixed format. Any thread, no lock.
  HRESULT PreferredType(tacitune::OwnedMediaType& type) override;
  // One buffer of 100 ms. Filter lock held.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) TT_REQUIRES(PinLock()) override;
  // S_OK with a filled buffer; S_FALSE at the stop. A sample without a data
  // pointer (E_POINTER, or GetPointer's failure) or too small
  // (VFW_E_BUFFER_OVERFLOW) fails, changing nothing. Worker thread, no lock.
  HRESULT FillSample(IMediaSample* sample) override;
  // Restarts the stream at time 0 and phase 0. Worker thread, no lock.
  HRESULT OnWorkerStart() override;

 private:
  std::atomic<double> frequency_{440.0};
  std::atomic<double> level_{0.5};
  std::atomic<REFERENCE_TIME> stop_{kDefaultStop};
  REFERENCE_TIME position_ = 0;  // worker thread only
  double phase_ = 0.0;           // worker thread only, radians in [0, 2π)
};

}  // namespace tone
