// What the silence-filter fuzz targets share: the filter made as a client
// makes it (the module's class table, its class object, CreateInstance), its
// one pin, a counted stand-in for a media type's attached object, and the
// closing balance every input must leave behind.
//
// With TACITUNE_FUZZ_MODULE naming a module file (the Linux module, or the
// 32-bit Windows module in a 32-bit build) the filter comes from that file's
// DllGetClassObject instead of the linked class table, so a corpus replays
// against the real binary too.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "client/module_client.h"
#include "com/component.h"
#include "framework/media_type.h"
#include "fuzz/fuzz_check.h"
#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "server/entry_points.h"
#include "server/module_class_table.h"
#include "silence/tacitune.h"
#include "tests/support/counted_object.h"
#include "tests/support/fault_injection.h"
#include "tests/support/leak_counters.h"

namespace tacitune::fuzz {

// The pin's one format: 16-bit stereo PCM at 22,050 samples per second.
inline constexpr WAVEFORMATEX kSilenceFormat{1, 2, 22050, 88200, 4, 16, 0};

// The module file named by TACITUNE_FUZZ_MODULE, loaded once for the
// process through the client kit's harness; null when none is named.
inline client::ModuleClient* ModuleFile() {
  static client::ModuleClient* const file = []() -> client::ModuleClient* {
    const char* path = std::getenv("TACITUNE_FUZZ_MODULE");
    if (path == nullptr || path[0] == '\0') return nullptr;
    auto loaded = client::ModuleClient::Load(path);
    if (!loaded) std::fprintf(stderr, "%s\n", loaded.Error().message.c_str());
    FUZZ_CHECK(loaded.Ok());
    client::ModuleClient* module = loaded.Take().release();  // kept for the process
    // A Windows module's C++ runtime creates a lock (a handle) the first
    // time one of its allocations fails, and keeps it: made now, before any
    // input's balance is taken.
    IClassFactory* factory = nullptr;
    testing::FailNthNothrowNew(1);
    const HRESULT hr = module->GetClassObject(CLSID_Tacitune, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    testing::FailNthNothrowNew(0);
    if (SUCCEEDED(hr) && factory != nullptr) factory->Release();
    return module;
  }();
  return file;
}

inline HRESULT GetSilenceClassObject(REFIID riid, void** ppv) {
  client::ModuleClient* file = ModuleFile();
  return file != nullptr ? file->GetClassObject(CLSID_Tacitune, riid, ppv)
                         : GetClassObjectFrom(ModuleClassTable(), CLSID_Tacitune, riid, ppv);
}

// A new filter through the module's class object, or trap: creation must
// not fail while no fault is injected.
inline RefPtr<IBaseFilter> MakeSilenceFilter() {
  // The fuzzing thread is a client's: it enters COM once and stays, so the
  // platform's objects a connection needs can be made.
  static thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  FUZZ_CHECK(SUCCEEDED(com));
  RefPtr<IClassFactory> factory;
  FUZZ_CHECK(GetSilenceClassObject(IID_IClassFactory, factory.PutVoid()) == S_OK);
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
class AttachedObject final : public ComImplements<AttachedObject, IUnknown> {
 public:
  LONG References() const { return CurrentCount(); }

 private:
  ~AttachedObject() override = default;
};

// The model of the pin's type check: audio, a wave format block of at
// least 16 bytes whose first 16 bytes are the fixed format's.
inline bool SilenceAccepts(const AM_MEDIA_TYPE& type) {
  return type.majortype == MEDIATYPE_Audio && type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= 16 &&
         type.pbFormat != nullptr && std::memcmp(type.pbFormat, &kSilenceFormat, 16) == 0;
}

// True once the module has no object alive: the module file's own answer,
// or the linked module's.
inline bool ModuleIdle() {
  client::ModuleClient* file = ModuleFile();
  return file != nullptr ? file->CanUnloadNow() == S_OK : CanUnloadNow() == S_OK;
}

// After the host has let go of everything: a worker that a Stop whose
// decommit failed let go of holds its filter until its last step, which it
// reaches on its own, so the filter may outlive the host's last release by
// that long. Waits for it, up to `limit`; false if the module is not idle by
// then.
inline bool AwaitModuleIdle(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ModuleIdle()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Counts taken before an input runs, compared after everything is released.
class Balance {
 public:
  void Check() const {
    const testing::LeakCounters end = testing::LeakCounters::Now();
    if (loaded_ != nullptr) {
      // A module file's objects are its own: it says whether any is alive.
      FUZZ_CHECK(loaded_->CanUnloadNow() == S_OK);
    } else {
      FUZZ_CHECK(end.live_objects == 0);
      FUZZ_CHECK(CanUnloadNow() == S_OK);
    }
    FUZZ_CHECK(end.task_blocks == start_.task_blocks);
    FUZZ_CHECK(end.handles == start_.handles);
  }

 private:
  // The module file is loaded (its runtime's handles made) before counting.
  client::ModuleClient* const loaded_ = ModuleFile();
  const testing::LeakCounters start_ = testing::LeakCounters::Now();
};

}  // namespace tacitune::fuzz
