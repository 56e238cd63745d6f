// What the silence-filter fuzz targets share: the filter made as a client
// makes it (the module's class table, its class object, CreateInstance), its
// one pin, a counted stand-in for a media type's attached object, and the
// closing balance every input must leave behind.
#pragma once

#include <cstring>

#include "com/component.h"
#include "com/ref_ptr.h"
#include "framework/media_type.h"
#include "fuzz/fuzz_check.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "server/entry_points.h"
#include "server/module_class_table.h"
#include "silence/tacitune.h"
#include "tests/support/counted_object.h"
#include "tests/support/leak_counters.h"

namespace tacitune::fuzz {

// The pin's one format: 16-bit stereo PCM at 22,050 samples per second.
inline constexpr WAVEFORMATEX kSilenceFormat{1, 2, 22050, 88200, 4, 16, 0};

// A new filter through the module's class object, or trap: creation must
// not fail while no fault is injected.
inline RefPtr<IBaseFilter> MakeSilenceFilter() {
  // The fuzzing thread is a client's: it enters COM once and stays, so the
  // platform's objects a connection needs can be made.
  static thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  FUZZ_CHECK(SUCCEEDED(com));
  RefPtr<IClassFactory> factory;
  FUZZ_CHECK(GetClassObjectFrom(ModuleClassTable(), CLSID_Tacitune, IID_IClassFactory, factory.PutVoid()) == S_OK);
  RefPtr<IBaseFilter> filter;
  FUZZ_CHECK(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()) == S_OK);
  return filter;
}

inline RefPtr<IPin> FirstPin(IBaseFilter* filter) {
  RefPtr<IPin> pin;
  FUZZ_CHECK(filter->FindPin(u"1", pin.Put()) == S_OK);
  return pin;
}

// An attached object (pUnk) that a hostile type may carry; its count shows
// whether the filter released every copy it took.
class AttachedObject final : public IUnknown, public testing::CountedObject {
 public:
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG TT_STDCALL AddRef() override { return AddReference(); }
  ULONG TT_STDCALL Release() override { return ReleaseReference(); }

 private:
  ~AttachedObject() override = default;
};

// The model of the pin's type check: audio, a wave format block of at
// least 16 bytes whose first 16 bytes are the fixed format's.
inline bool SilenceAccepts(const AM_MEDIA_TYPE& type) {
  return type.majortype == MEDIATYPE_Audio && type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= 16 &&
         type.pbFormat != nullptr && std::memcmp(type.pbFormat, &kSilenceFormat, 16) == 0;
}

// Counts taken before an input runs, compared after everything is released.
class Balance {
 public:
  void Check() const {
    const testing::LeakCounters end = testing::LeakCounters::Now();
    FUZZ_CHECK(end.live_objects == 0);
    FUZZ_CHECK(CanUnloadNow() == S_OK);
    FUZZ_CHECK(end.task_blocks == start_.task_blocks);
    FUZZ_CHECK(end.handles == start_.handles);
  }

 private:
  const testing::LeakCounters start_ = testing::LeakCounters::Now();
};

}  // namespace tacitune::fuzz
