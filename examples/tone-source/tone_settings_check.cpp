// tone_settings_check MODULE: a host that loads the tone module through the
// platform library, as COM would (LoadLibraryA, then the exports), and
// checks what a client of IToneSettings and of the length control relies
// on: the first values, every refusal leaving the value as it was, round
// trips at both ends of each range, null out-pointers, one object behind
// both interfaces, and, once all is released, a module that can unload and
// the platform's task memory and handles back where they were.
// MODULE is the Linux tone.so or the Windows tone.ax of this word size.
#include <cstdio>
#include <initializer_list>
#include <limits>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tone_settings_check MODULE\n");
    return 2;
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
    }
  }
  Expect(can_unload_now() == S_OK, "the module can unload once all is released");
  Expect(TacitunePlatformTaskBlocksOutstanding() == task_blocks, "task memory back where it was");
  Expect(TacitunePlatformHandlesOutstanding() == handles, "handles back where they were");
  FreeLibrary(module);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
