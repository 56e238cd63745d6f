// tone_settings_check MODULE: a host that loads the tone module through the
// platform library, as COM would (LoadLibraryA, then the exports), and
// checks what a client of IToneSettings and of the length control relies
// on: the first values, every refusal leaving the value as it was, round
// trips at both ends of each range, null out-pointers, one object behind
// both interfaces; that the settings reach the stream (streamed into a
// CollectingPin twice, with other settings each time: the frequency, the
// level, the length, times from 0 and contiguous, one end-of-stream); and,
// once all is released, a module that can unload and the platform's task
// memory and handles back where they were.
// MODULE is the Linux tone.so or the Windows tone.ax of this word size.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <vector>

#include "collecting_pin.h"

#include "kit/ref_ptr.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "silence/tacitune.h"
#include "tone_settings.h"

namespace {

int passed = 0;
int failed = 0;

void Expect(bool ok, const char* what, double value = 0.0) {
  std::printf("%s: %s %g\n", ok ? "PASS" : "FAIL", what, value);
  ++(ok ? passed : failed);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

void CheckSettings(IToneSettings* tone) {
  double value = -1.0;
  Expect(tone->GetFrequency(&value) == S_OK && value == 440.0, "frequency at first is 440 Hz:", value);
  Expect(tone->GetLevel(&value) == S_OK && value == 0.5, "level at first is 0.5:", value);
  Expect(tone->GetFrequency(nullptr) == E_POINTER, "GetFrequency(null) is E_POINTER");
  Expect(tone->GetLevel(nullptr) == E_POINTER, "GetLevel(null) is E_POINTER");

  for (double hz : {0.0, 0.999, -440.0, 11000.001, 22050.0, kNaN, kInfinity, -kInfinity}) {
    const bool refused = tone->SetFrequency(hz) == E_INVALIDARG;
    Expect(refused && tone->GetFrequency(&value) == S_OK && value == 440.0, "frequency refused, 440 kept:", hz);
  }
  for (double hz : {kToneMinHz, kToneMaxHz, 1000.0}) {
    Expect(tone->SetFrequency(hz) == S_OK && tone->GetFrequency(&value) == S_OK && value == hz,
           "frequency taken and read back:", hz);
  }
  for (double level : {-0.001, 1.001, kNaN, kInfinity}) {
    const bool refused = tone->SetLevel(level) == E_INVALIDARG;
    Expect(refused && tone->GetLevel(&value) == S_OK && value == 0.5, "level refused, 0.5 kept:", level);
  }
  for (double level : {kToneMinLevel, kToneMaxLevel, 0.25}) {
    Expect(tone->SetLevel(level) == S_OK && tone->GetLevel(&value) == S_OK && value == level,
           "level taken and read back:", level);
  }
}

void CheckLength(IToneSettings* tone) {
  tacitune::RefPtr<ISilenceLength> length;
  Expect(tone->QueryInterface(IID_ISilenceLength, length.PutVoid()) == S_OK && length, "answers ISilenceLength");
  if (!length) return;
  for (double seconds : {0.0, -0.0004, 2.5, 2147483.647})
    Expect(length->SetLength(seconds) == S_OK, "length taken:", seconds);
  for (double seconds : {-0.0015, -1.0, 2147483.648, kNaN, kInfinity}) {
    Expect(length->SetLength(seconds) == E_INVALIDARG, "length refused:", seconds);
  }
  tacitune::RefPtr<IUnknown> from_tone;
  tacitune::RefPtr<IUnknown> from_length;
  tone->QueryInterface(IID_IUnknown, from_tone.PutVoid());
  length->QueryInterface(IID_IUnknown, from_length.PutVoid());
  Expect(from_tone && from_tone.Get() == from_length.Get(), "one object behind both interfaces");
}

struct Measured {
  std::int64_t frames = 0;
  double hz = 0.0;
  int peak = 0;
};

// 16-bit stereo: the frames, the peak of the left channel and its
// frequency from the upward zero crossings, each placed between its two
// samples, from the first to the last.
Measured Measure(const std::vector<BYTE>& data) {
  Measured m;
  m.frames = static_cast<std::int64_t>(data.size() / 4);
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  int previous = 0;
  for (std::int64_t i = 0; i < m.frames; ++i) {
    const int left = static_cast<std::int16_t>(data[i * 4] | (data[i * 4 + 1] << 8));
    m.peak = left > m.peak ? left : (-left > m.peak ? -left : m.peak);
    if (i > 0 && previous < 0 && left >= 0) {
      const double at = static_cast<double>(i - 1) + static_cast<double>(-previous) / (left - previous);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
    previous = left;
  }
  if (crossings > 1) m.hz = (crossings - 1) * 22050.0 / (last - first);
  return m;
}

bool Near(double value, double expected, double within) {
  return value >= expected - within && value <= expected + within;
}

// Streams the filter into `sink` once with these settings, and checks what
// arrived.
void CheckStream(IBaseFilter* filter, IToneSettings* tone, ISilenceLength* length, CollectingPin* sink, double hz,
                 double level, double seconds) {
  std::printf("stream at %g Hz, level %g, %g s:\n", hz, level, seconds);
  Expect(tone->SetFrequency(hz) == S_OK && tone->SetLevel(level) == S_OK && length->SetLength(seconds) == S_OK,
         "settings taken");
  sink->Clear();
  Expect(filter->Pause() == S_OK && filter->Run(0) == S_OK, "the filter pauses and runs");
  Expect(sink->WaitForEnd(std::chrono::seconds(10)), "end-of-stream within 10 s");
  Expect(filter->Stop() == S_OK, "the filter stops");
  Expect(sink->EndCount() == 1, "one end-of-stream:", sink->EndCount());

  const REFERENCE_TIME stop = static_cast<REFERENCE_TIME>(seconds * 1000 + 0.5) * 10000;
  const std::vector<CollectingPin::Times> times = sink->SampleTimes();
  bool contiguous = !times.empty() && times.front().start == 0;
  for (size_t i = 1; contiguous && i < times.size(); ++i) contiguous = times[i].start == times[i - 1].end;
  Expect(contiguous,
         "times from 0, each sample starting where the last ended; samples:", static_cast<double>(times.size()));
  Expect(!times.empty() && times.back().end == stop, "the last sample ends at the length (100 ns units):",
         times.empty() ? -1.0 : static_cast<double>(times.back().end));

  const Measured m = Measure(sink->Data());
  const std::int64_t frames = (static_cast<std::int64_t>(seconds * 1000 + 0.5) * 22050 + 999) / 1000;
  Expect(m.frames == frames, "frames for the length:", static_cast<double>(m.frames));
  Expect(Near(m.hz, hz, 0.5), "the tone's frequency (Hz):", m.hz);
  Expect(Near(m.peak, level * 32767, 2), "the tone's peak:", m.peak);
}

void CheckStreaming(IToneSettings* tone) {
  tacitune::RefPtr<IBaseFilter> filter;
  tacitune::RefPtr<ISilenceLength> length;
  tacitune::RefPtr<IPin> out;
  tone->QueryInterface(IID_IBaseFilter, filter.PutVoid());
  tone->QueryInterface(IID_ISilenceLength, length.PutVoid());
  if (filter) filter->FindPin(u"1", out.Put());
  tacitune::RefPtr<CollectingPin> sink = tacitune::MakeCom<CollectingPin>();
  Expect(filter && length && out && sink, "the filter's pin 1 and a collecting pin");
  if (!filter || !length || !out || !sink) return;
  const HRESULT connected = out->Connect(sink.Get(), nullptr);
  Expect(connected == S_OK, "pin 1 connects to the collecting pin");
  if (connected != S_OK) {
    std::printf("  Connect answered 0x%08lX\n", static_cast<unsigned long>(static_cast<std::uint32_t>(connected)));
    return;
  }
  // The second run also shows a restart: times and phase from 0 again.
  CheckStream(filter.Get(), tone, length.Get(), sink.Get(), 1000.0, 0.25, 1.0);
  CheckStream(filter.Get(), tone, length.Get(), sink.Get(), 250.0, 1.0, 0.55);
  Expect(out->Disconnect() == S_OK && sink->Disconnect() == S_OK, "both pins disconnect");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tone_settings_check MODULE\n");
    return 2;
  }
  // The source makes the platform's memory allocator through COM.
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "tone_settings_check: CoInitialize failed\n");
    return 1;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::fprintf(stderr, "tone_settings_check: cannot load %s (error %lu)\n", argv[1],
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  using GetClassObjectFunction = HRESULT(TT_STDCALL*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFunction = HRESULT(TT_STDCALL*)();
  // Through void(*)(), the generic function pointer, as GetProcAddress's
  // result has no signature of its own.
  auto get_class_object = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  auto can_unload_now =
      reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  if (!get_class_object || !can_unload_now) {
    std::fprintf(stderr, "tone_settings_check: %s lacks DllGetClassObject or DllCanUnloadNow\n", argv[1]);
    return 1;
  }
  const LONG task_blocks = TacitunePlatformTaskBlocksOutstanding();
  const LONG handles = TacitunePlatformHandlesOutstanding();
  {
    tacitune::RefPtr<IClassFactory> factory;
    Expect(get_class_object(CLSID_ToneSource, IID_IClassFactory, factory.PutVoid()) == S_OK && factory,
           "the module serves CLSID_ToneSource");
    tacitune::RefPtr<IToneSettings> tone;
    if (factory) factory->CreateInstance(nullptr, IID_IToneSettings, tone.PutVoid());
    Expect(static_cast<bool>(tone), "a new filter answers IToneSettings");
    if (tone) {
      CheckSettings(tone.Get());
      CheckLength(tone.Get());
      CheckStreaming(tone.Get());
    }
  }
  Expect(can_unload_now() == S_OK, "the module can unload once all is released");
  Expect(TacitunePlatformTaskBlocksOutstanding() == task_blocks, "task memory back where it was");
  Expect(TacitunePlatformHandlesOutstanding() == handles, "handles back where they were");
  FreeLibrary(module);
  CoUninitialize();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
