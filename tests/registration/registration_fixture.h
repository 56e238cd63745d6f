// A class table of two rows for registration tests (a filter with a setup
// record, and a plain class without), and a fixture that gives each test a
// registry of its own and restores the platform classes and module handle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/public/host.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "registration/class_table.h"
#include "server/module_state.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {

inline constexpr CLSID kFilterClass{0x1d2e3f40, 0x5a6b, 0x4c7d, {0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};
inline constexpr CLSID kPlainClass{0x0badc0de, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a}};
inline constexpr const char* kFilterKey = "CLSID\\{1D2E3F40-5A6B-4C7D-8E9F-A0B1C2D3E4F5}";
inline constexpr const char* kPlainKey = "CLSID\\{0BADC0DE-0001-0002-0304-05060708090A}";

inline const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
inline const REGFILTERPINS kOutputPins[] = {
    {const_cast<WCHAR*>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutputTypes}};
inline const FilterSetupRecord kFilterSetup{&kFilterClass, u"Test Filter", 0x00200000, 1, kOutputPins};

inline ComponentBase* CreateNothing(IUnknown*, HRESULT* status) {
  *status = E_NOTIMPL;
  return nullptr;
}

inline const ClassEntry kRows[] = {
    {u"Test Filter", &kFilterClass, &CreateNothing, nullptr, &kFilterSetup},
    {u"Plain Class", &kPlainClass, &CreateNothing, nullptr, nullptr},
};
inline const ClassTable kTable{kRows, 2};

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_module_ = ModuleHandle(); }
  void TearDown() override {
    KeepModuleHandle(saved_module_);
    TacitunePlatformRestoreClasses();
  }

  // The path registration finds for the current module handle.
  static std::string ModulePath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(ModuleHandle(), path, MAX_PATH);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, MAX_PATH);
    return std::string(path, length);
  }

  static std::vector<platform::RegisteredFilter> Filters() {
    std::vector<platform::RegisteredFilter> filters;
    EXPECT_EQ(platform::ListRegisteredFilters(&filters), ERROR_SUCCESS);
    return filters;
  }

  static std::string InprocKey(const char* class_key) { return std::string(class_key) + "\\InprocServer32"; }

  RegistrySandbox sandbox_;
  HMODULE saved_module_ = nullptr;
};

}  // namespace tacitune::testing
