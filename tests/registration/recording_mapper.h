// A filter mapper double that records every call and answers with results
// the test chooses. One process-wide instance serves as the platform class
// for CLSID_FilterMapper and/or CLSID_FilterMapper2 (see Install). Its
// IUnknown is written by hand on purpose: a static instance is never
// destroyed, and its count is a plain number the tests check for balance.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {

// One recorded call. Fields that a method does not fill keep their defaults, and the had_ and
// asked_ flags keep only whether a pointer was non-null.
struct MapperCall {
  std::string method;  // e.g. "RegisterPin", "Unregister2"
  CLSID clsid{};
  std::string name;
  DWORD merit = 0;
  // RegisterPin
  BOOL rendered = FALSE, output = FALSE, zero = FALSE, many = FALSE;
  CLSID connects_to_filter{};
  std::string connects_to_pin;
  // RegisterPinType
  CLSID major_type{}, subtype{};
  // RegisterFilter of IFilterMapper2
  bool had_category = false, had_instance = false, asked_moniker = false;
  // A shallow copy: the pin pointer inside still refers to the caller's array, which lets a test
  // compare it with the record's own array.
  REGFILTER2 description{};
};

// Creation runs through Create into QueryInterface, and the recording methods of both interfaces
// end in Answer. Both interfaces share one call list and one reference count, so the order of
// calls is kept even across the two.
class RecordingMapper final : public IFilterMapper, public IFilterMapper2 {
 public:
  static RecordingMapper& Instance() {
    static RecordingMapper mapper;
    return mapper;
  }

  // Makes the double the platform class for the given mapper classes, and
  // clears what it recorded.
  static void Install(bool as_mapper1, bool as_mapper2) {
    // Only the recording is reset here; the class stays replaced until
    // TacitunePlatformRestoreClasses, which the fixture calls in TearDown.
    Instance().Clear();
    if (as_mapper1) TacitunePlatformSetClass(CLSID_FilterMapper, &Create);
    if (as_mapper2) TacitunePlatformSetClass(CLSID_FilterMapper2, &Create);
  }

  // The reference count is left alone, so a reference that was not released still shows after a
  // Clear.
  void Clear() {
    calls.clear();
    results.clear();
    fail_at_call = 0;
    creations = 0;
  }

  // The result for a method (S_OK unless set); `fail_at_call` (1-based)
  // makes that call alone return E_FAIL.
  HRESULT Answer(MapperCall call) {
    // Recorded before the result is chosen, so failed calls are counted too. With fail_at_call =
    // 2, the first call finds size 1 and gets its normal result, the second finds size 2 and gets
    // E_FAIL, and the third is normal again.
    calls.push_back(call);
    if (fail_at_call != 0 && calls.size() == fail_at_call) return E_FAIL;
    auto it = results.find(call.method);
    return it == results.end() ? S_OK : it->second;
  }

  std::size_t Count(const std::string& method) const {
    std::size_t n = 0;
    for (const MapperCall& call : calls) n += call.method == method;
    return n;
  }

  // A null name is recorded as an empty string, the same as an empty name.
  static MapperCall Call(const char* method, REFCLSID clsid, const WCHAR* name = nullptr) {
    MapperCall call;
    call.method = method;
    call.clsid = clsid;
    if (name != nullptr) call.name = Narrow(name);
    return call;
  }

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Both bases derive from IUnknown, so one must be picked for it; using the same one each time
    // keeps the object's COM identity stable.
    if (riid == IID_IUnknown || riid == IID_IFilterMapper) {
      *ppv = static_cast<IFilterMapper*>(this);
    } else if (riid == IID_IFilterMapper2) {
      *ppv = static_cast<IFilterMapper2*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The count starts at 0, not 1, so it is back at 0 once each interface handed out has been
  // released. Release deletes nothing, since the instance is static.
  ULONG TT_STDCALL AddRef() override { return ++references; }
  ULONG TT_STDCALL Release() override { return --references; }

  // Methods that answer E_NOTIMPL bypass Answer, so they neither appear in `calls` nor advance the
  // position that fail_at_call is compared with.
  HRESULT TT_STDCALL CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    // The suffix 2 tells this call from the older interface's method of the same C++ name.
    MapperCall call = Call("Unregister2", filter);
    call.had_category = category != nullptr;
    call.had_instance = instance != nullptr;
    return Answer(call);
  }
  HRESULT TT_STDCALL RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                    LPCOLESTR instance, const REGFILTER2* description) override {
    MapperCall call = Call("Register2", clsid, name);
    call.asked_moniker = moniker != nullptr;
    call.had_category = category != nullptr;
    call.had_instance = instance != nullptr;
    // Requires a non-null description, as it is dereferenced here.
    call.description = *description;
    return Answer(call);
  }
  HRESULT TT_STDCALL EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                         const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                         const REGPINMEDIUM*, const CLSID*) override {
    return E_NOTIMPL;
  }

  HRESULT TT_STDCALL RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
    MapperCall call = Call("RegisterFilter", clsid, name);
    call.merit = merit;
    return Answer(call);
  }
  HRESULT TT_STDCALL RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                                 CLSID connects_to_filter, LPCWSTR connects_to_pin) override {
    MapperCall call = Call("RegisterPin", filter, name);
    call.rendered = rendered;
    call.output = output;
    call.zero = zero;
    call.many = many;
    call.connects_to_filter = connects_to_filter;
    // The marker keeps a null pin name distinct from an empty one.
    call.connects_to_pin = connects_to_pin != nullptr ? Narrow(connects_to_pin) : "<none>";
    return Answer(call);
  }
  HRESULT TT_STDCALL RegisterPinType(CLSID filter, LPCWSTR name, CLSID major_type, CLSID subtype) override {
    MapperCall call = Call("RegisterPinType", filter, name);
    call.major_type = major_type;
    call.subtype = subtype;
    return Answer(call);
  }
  HRESULT TT_STDCALL UnregisterFilter(CLSID filter) override { return Answer(Call("UnregisterFilter", filter)); }
  HRESULT TT_STDCALL UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                         CLSID) override {
    return E_NOTIMPL;
  }

  std::vector<MapperCall> calls;
  // Keyed by the recorded name, not the C++ one: "Register2" sets the result of IFilterMapper2's
  // RegisterFilter, "RegisterFilter" that of the older interface.
  std::map<std::string, HRESULT> results;
  std::size_t fail_at_call = 0;
  int creations = 0;
  std::atomic<LONG> references{0};

 private:
  static HRESULT Create(REFIID riid, void** ppv) {
    // Counted before the interface is asked for, so a refused request counts as well, and 0 means
    // that no creation reached the double.
    ++Instance().creations;
    return Instance().QueryInterface(riid, ppv);
  }
};

}  // namespace tacitune::testing
