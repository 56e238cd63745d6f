// The silence filter as a client of the module sees it, for the fault
// sweeps and the stress tests: creation through the module's class object,
// the connection checks, and the expected format.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/module_client.h"
#include "com/component.h"
#include "framework/media_type.h"
#include "kit/ref_ptr.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "server/entry_points.h"
#include "server/module_class_table.h"
#include "silence/tacitune.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/fault_injection.h"

namespace tacitune::testing {

inline constexpr LONG kFullBuffer = 8820;
inline constexpr REFERENCE_TIME kBufferTime = 1000000;

// What a sweep runs against: the module's class table linked into the test
// binary (no path), or a module file of the build loaded with LoadLibraryA
// and reached only through its exports: the Linux module, and on i386 the
// 32-bit Windows module.
struct SweepModule {
  const char* name;
  const char* path;  // empty: the linked class table
  bool pe;           // a Windows module
};

inline std::vector<SweepModule> SweepModules() {
  std::vector<SweepModule> modules{{"Linked", "", false}};
#if defined(TACITUNE_MODULE_PATH)
  if (std::string(TACITUNE_MODULE_PATH).size() > 0) modules.push_back({"ElfModule", TACITUNE_MODULE_PATH, false});
#endif
#if defined(TACITUNE_PE_MODULE_PATH)
  if (std::string(TACITUNE_PE_MODULE_PATH).size() > 0) modules.push_back({"PeModule", TACITUNE_PE_MODULE_PATH, true});
#endif
  return modules;
}

// The module file of the running test (through the client kit's harness),
// loaded for as long as it is selected.
class SelectedModule {
 public:
  static SelectedModule& Current() {
    static SelectedModule selected;
    return selected;
  }

  // Loads `module`'s file (nothing for the linked class table); a fatal
  // failure if it cannot be loaded.
  void Select(const SweepModule& module) {
    Clear();
    pe_ = module.pe;
    if (std::string(module.path).empty()) return;
    auto loaded = client::ModuleClient::Load(module.path);
    ASSERT_TRUE(loaded) << loaded.Error().message;
    file_ = loaded.Take();
    if (pe_) {
      // The Windows module's nothrow new throws and catches inside its own
      // C++ runtime, whose unwinder creates a lock (a semaphore handle) the
      // first time and keeps it while the module is loaded: made here,
      // before a sweep counts handles.
      IClassFactory* factory = nullptr;
      FailNthNothrowNew(1);
      const HRESULT hr = file_->GetClassObject(CLSID_Tacitune, IID_IClassFactory, reinterpret_cast<void**>(&factory));
      FailNthNothrowNew(0);
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      if (factory != nullptr) factory->Release();
    }
  }
  void Clear() {
    file_.reset();
    pe_ = false;
  }

  bool IsFile() const { return file_ != nullptr; }
  bool IsPe() const { return pe_; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    return IsFile() ? file_->GetClassObject(clsid, iid, object)
                    : GetClassObjectFrom(ModuleClassTable(), clsid, iid, object);
  }
  // Registration of the module file; the linked class table's is the test's own.
  HRESULT Register(BOOL registering) const { return registering ? file_->RegisterServer() : file_->UnregisterServer(); }
  // What is alive: the linked component count, or for a module file 0 when
  // it can be unloaded and 1 when something of it is still alive.
  LONG LiveObjects() const { return IsFile() ? (file_->CanUnloadNow() == S_OK ? 0 : 1) : LiveObjectCount(); }

 private:
  std::unique_ptr<client::ModuleClient> file_;
  bool pe_ = false;
};

inline HRESULT GetSilenceFactory(RefPtr<IClassFactory>& factory) {
  return SelectedModule::Current().GetClassObject(CLSID_Tacitune, IID_IClassFactory, factory.PutVoid());
}

// A media type is the pin's fixed PCM format: 2 channels, 22,050 per second.
inline void ExpectSilenceFormat(const AM_MEDIA_TYPE& type) {
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  ASSERT_GE(type.cbFormat, 16u);
  ASSERT_NE(type.pbFormat, nullptr);
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(format->wFormatTag, 1);
  EXPECT_EQ(format->nChannels, 2);
  EXPECT_EQ(format->nSamplesPerSec, 22050u);
  EXPECT_EQ(format->wBitsPerSample, 16);
}

// `pin` is connected to `downstream`, and both sides say so.
inline void ExpectConnected(IPin* pin, FakeInputPin* downstream) {
  RefPtr<IPin> peer;
  ASSERT_EQ(pin->ConnectedTo(peer.Put()), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(downstream));
  EXPECT_EQ(downstream->Connector(), pin);
  AM_MEDIA_TYPE type{};
  const HRESULT hr = pin->ConnectionMediaType(&type);
  if (hr == E_OUTOFMEMORY) {
    // The check's own copy met the injected fault: an honest refusal.
    EXPECT_EQ(type.cbFormat, 0u);
    EXPECT_EQ(type.pbFormat, nullptr);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  ExpectSilenceFormat(type);
  ReleaseTypeContents(type);
}

// Neither side holds a connection.
inline void ExpectNotConnected(IPin* pin, FakeInputPin* downstream) {
  IPin* peer = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  AM_MEDIA_TYPE type{};
  EXPECT_EQ(pin->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(downstream->Connector(), nullptr);
}

}  // namespace tacitune::testing
