// The module group: the entry points a COM server exports, the refusals of
// DllGetClassObject, the class object's rules, DllCanUnloadNow, and
// self-registration into the check's scratch registry and its removal.
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "com/close_policies.h"
#include "kit/com_implements.h"
#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"
#include "tools/text.h"

namespace tacitune::host::check {
namespace {

// A class and an interface no module serves.
constexpr CLSID kUnservedClass{0x6d1f07a2, 0x33c4, 0x4b8e, {0x9a, 0x51, 0x0e, 0x7c, 0x24, 0xd8, 0x61, 0x3f}};
constexpr IID kUnservedInterface{0x6d1f07a3, 0x33c4, 0x4b8e, {0x9a, 0x51, 0x0e, 0x7c, 0x24, 0xd8, 0x61, 0x3f}};

// What a callee must overwrite on failure: a value no object has.
void* const kUnwritten = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5eed0bad));

// An outer object for aggregation: it answers IUnknown only and counts.
class CountingOuter final : public ComImplements<CountingOuter, IUnknown> {};

// A refusal must not hand out a pointer: the slot stays as it was or
// becomes null. (COM's documentation asks for null; that is the warning
// module.refusal-nulls-out.)
std::optional<Outcome> ExpectNoPointer(std::string_view call, void* out) {
  // Returns nothing when the rule holds and a failure otherwise, as the other Expect helpers here
  // do. It must be called only after a refusal, since a successful call rightly leaves a pointer.
  if (out == nullptr || out == kUnwritten) return std::nullopt;
  return Failed(std::string(call) + " hands out no pointer when it fails", "it wrote a non-null pointer");
}

// Stricter than ExpectNoPointer: a slot still holding kUnwritten fails here too, and the message
// tells an untouched slot from one given a pointer.
std::optional<Outcome> ExpectNulled(std::string_view call, void* out) {
  if (out == nullptr) return std::nullopt;
  return Failed(std::string(call) + " sets the out-pointer to null on failure",
                out == kUnwritten ? "it left the out-pointer unwritten" : "it wrote a non-null pointer");
}

// Asks the module whether it can be unloaded and compares the answer with want. The text in when
// completes both the traced call and the failure message, so it should read on from them, as in
// "while a filter lives".
std::optional<Outcome> ExpectUnload(Probe& probe, HRESULT want, const char* when) {
  auto module = probe.Module();
  // A missing export is a failure here, where the checks that call other entry points skip.
  if (!module || !(*module)->Entries().can_unload_now) return Failed("DllCanUnloadNow is exported", "it is not");
  const HRESULT seen =
      probe.Do(std::string("DllCanUnloadNow() ") + when, [&] { return (*module)->Entries().can_unload_now(); });
  if (seen == want) return std::nullopt;
  return Failed(std::string("DllCanUnloadNow returns ") + ResultText(want) + " " + when,
                std::string("it returned ") + ResultText(seen));
}

Outcome Exports(Probe& probe) {
  auto module = probe.Module();
  if (!module) return Failed("the module loads", module.Error().message);
  std::string missing;
  const auto note = [&](bool present, const char* name) {
    // Joins the names with commas and puts none before the first: without the second and third
    // exports the text is "DllCanUnloadNow, DllRegisterServer".
    if (!present) missing += missing.empty() ? name : std::string(", ") + name;
  };
  note((*module)->Entries().get_class_object != nullptr, "DllGetClassObject");
  note((*module)->Entries().can_unload_now != nullptr, "DllCanUnloadNow");
  note((*module)->Entries().register_server != nullptr, "DllRegisterServer");
  note((*module)->Entries().unregister_server != nullptr, "DllUnregisterServer");
  if (missing.empty()) return Pass();
  return Failed("DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer exported",
                "missing: " + missing);
}

Outcome GetClassObjectNullOut(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().get_class_object) return Skipped("no DllGetClassObject");
  const CLSID clsid = probe.target().clsid;
  // The class and the interface are ones a class object should serve, so the null out-pointer is
  // the only reason left to refuse.
  const HRESULT hr = TT_DO(probe, (*module)->Entries().get_class_object(clsid, IID_IClassFactory, nullptr));
  if (auto failed = ExpectResult("DllGetClassObject(clsid, IID_IClassFactory, nullptr)", hr, E_POINTER)) return *failed;
  return Pass();
}

Outcome GetClassObjectUnknownClass(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().get_class_object) return Skipped("no DllGetClassObject");
  // The slot starts at a recognisable non-null value, so that a null written by the module can be
  // told from a slot it never touched.
  void* out = kUnwritten;
  const HRESULT hr = TT_DO(probe, (*module)->Entries().get_class_object(kUnservedClass, IID_IClassFactory, &out));
  // A module that wrongly succeeds has handed out a reference. It is released before the check
  // fails, so that this failure does not also keep the module from being idle. The sentinel is no
  // object and must never be released.
  if (SUCCEEDED(hr) && out != nullptr && out != kUnwritten) static_cast<IUnknown*>(out)->Release();
  // The result code is judged before the slot: ExpectNoPointer makes sense only once the call is
  // known to have been refused.
  if (auto failed = ExpectResult("DllGetClassObject(unserved class)", hr, CLASS_E_CLASSNOTAVAILABLE)) return *failed;
  if (auto failed = ExpectNoPointer("DllGetClassObject(unserved class)", out)) return *failed;
  return Pass();
}

Outcome GetClassObjectUnknownInterface(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().get_class_object) return Skipped("no DllGetClassObject");
  void* out = kUnwritten;
  const CLSID clsid = probe.target().clsid;
  // The class is the one under check, so the unserved interface alone must cause the refusal.
  const HRESULT hr = TT_DO(probe, (*module)->Entries().get_class_object(clsid, kUnservedInterface, &out));
  if (SUCCEEDED(hr) && out != nullptr && out != kUnwritten) static_cast<IUnknown*>(out)->Release();
  if (auto failed = ExpectResult("DllGetClassObject(clsid, unserved interface)", hr, E_NOINTERFACE)) return *failed;
  if (auto failed = ExpectNoPointer("DllGetClassObject(clsid, unserved interface)", out)) return *failed;
  return Pass();
}

// Goes through three refusals and judges only the out-pointer each one leaves. The result codes
// belong to other checks, so a call that succeeds is passed over here.
Outcome RefusalNullsOut(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().get_class_object) return Skipped("no DllGetClassObject");
  const CLSID clsid = probe.target().clsid;
  void* out = kUnwritten;
  HRESULT hr = TT_DO(probe, (*module)->Entries().get_class_object(kUnservedClass, IID_IClassFactory, &out));
  if (FAILED(hr)) {
    if (auto failed = ExpectNulled("DllGetClassObject(unserved class)", out)) return *failed;
  }
  // The sentinel is put back before each call; otherwise a null left by the previous call would
  // pass for one written by this call.
  out = kUnwritten;
  hr = TT_DO(probe, (*module)->Entries().get_class_object(clsid, kUnservedInterface, &out));
  if (FAILED(hr)) {
    if (auto failed = ExpectNulled("DllGetClassObject(clsid, unserved interface)", out)) return *failed;
  }
  auto factory = probe.ClassObject();
  if (!factory) return Skipped(factory.Error().message);
  RefPtr<CountingOuter> outer = MakeCom<CountingOuter>();
  if (!outer) return Skipped("out of memory");
  out = kUnwritten;
  // An aggregated creation may ask for IUnknown only, so asking for IBaseFilter with an outer
  // object should be refused.
  hr = TT_DO(probe, (*factory)->CreateInstance(outer->Identity(), IID_IBaseFilter, &out));
  if (FAILED(hr)) {
    if (auto failed = ExpectNulled("CreateInstance(outer, IID_IBaseFilter)", out)) return *failed;
  } else if (out && out != kUnwritten) {
    // The creation was not refused, so the object it made is released and no verdict is given on
    // it.
    static_cast<IUnknown*>(out)->Release();
  }
  return Pass();
}

// Locks the server through one class object and unlocks it through another, with an unload query
// after each. This works because the lock belongs to the module and not to the class object that
// took it.
Outcome LockServer(Probe& probe) {
  {
    auto factory = probe.ClassObject();
    if (!factory) return Skipped(factory.Error().message);
    const HRESULT hr = TT_DO(probe, (*factory)->LockServer(TRUE));
    if (auto failed = ExpectResult("LockServer(TRUE)", hr, S_OK)) return *failed;
    // The class object must be gone before the query below, so that the lock alone accounts for
    // S_FALSE.
    probe.Do("factory->Release()", [&] { factory->Reset(); });
  }
  if (auto failed = ExpectUnload(probe, S_FALSE, "while the server is locked")) return *failed;
  {
    auto factory = probe.ClassObject();
    if (!factory) return Failed("the class object again", factory.Error().message);
    // One FALSE balances the one TRUE above; the query that follows must then find the module
    // idle.
    const HRESULT hr = TT_DO(probe, (*factory)->LockServer(FALSE));
    if (auto failed = ExpectResult("LockServer(FALSE)", hr, S_OK)) return *failed;
    probe.Do("factory->Release()", [&] { factory->Reset(); });
  }
  if (auto failed = ExpectUnload(probe, S_OK, "once the lock is released")) return *failed;
  return Pass();
}

// Tries a refused aggregation first and then a proper one, following the outer object's reference
// count through creation, query and release. A class that answers CLASS_E_NOAGGREGATION passes
// without the second half.
Outcome Aggregation(Probe& probe) {
  auto factory = probe.ClassObject();
  if (!factory) return Skipped(factory.Error().message);
  RefPtr<CountingOuter> outer = MakeCom<CountingOuter>();
  if (!outer) return Skipped("out of memory");
  IUnknown* const outer_unknown = outer->Identity();
  // Aggregation hands out the inner unknown only: any other interface is
  // refused whatever the class's policy.
  void* out = kUnwritten;
  HRESULT hr = TT_DO(probe, (*factory)->CreateInstance(outer_unknown, IID_IBaseFilter, &out));
  if (SUCCEEDED(hr)) {
    // The reference is dropped before failing, so the wrongly created object does not linger.
    if (out && out != kUnwritten) static_cast<IUnknown*>(out)->Release();
    return Failed("CreateInstance(outer, IID_IBaseFilter) is refused", "it returned " + ResultText(hr));
  }
  if (auto failed = ExpectNoPointer("CreateInstance(outer, IID_IBaseFilter)", out)) return *failed;

  // The baseline for the counts below, which are compared as differences and so do not depend on
  // the outer object's starting count.
  const LONG outer_before = outer->CurrentCount();
  RefPtr<IUnknown> inner;
  hr = TT_DO(probe, (*factory)->CreateInstance(outer_unknown, IID_IUnknown, inner.PutVoid()));
  // Refusing aggregation altogether is allowed, as long as the out-pointer is null.
  if (hr == CLASS_E_NOAGGREGATION) {
    if (inner) return Failed("CLASS_E_NOAGGREGATION with a null out-pointer", "a non-null out-pointer");
    return Pass();
  }
  if (FAILED(hr) || !inner) {
    return Failed("CreateInstance(outer, IID_IUnknown) gives the inner unknown or CLASS_E_NOAGGREGATION",
                  "it returned " + ResultText(hr));
  }
  // An aggregated object's interfaces forward to the outer object: its
  // IUnknown is the outer one and its references are the outer's.
  RefPtr<IBaseFilter> filter;
  // This query goes to the inner unknown, which answers for the object itself. The interface it
  // returns then belongs to the outer object's identity.
  hr = TT_DO(probe, inner.QueryAs(IID_IBaseFilter, filter));
  if (FAILED(hr)) return Failed("the inner unknown answers IBaseFilter", "it returned " + ResultText(hr));
  // Exactly one reference is expected. With 1 before, the count must now be 2: an unchanged 1
  // means the interface counted on the inner object, and 3 means that something else holds the
  // outer one as well.
  if (outer->CurrentCount() != outer_before + 1) {
    return Failed("the interface's reference goes to the outer object (count " + std::to_string(outer_before + 1) + ")",
                  "the outer object's count is " + std::to_string(outer->CurrentCount()));
  }
  RefPtr<IUnknown> identity;
  hr = TT_DO(probe, filter.QueryAs(IID_IUnknown, identity));
  // COM compares identity by the IUnknown pointer, so the address itself must match and an
  // equivalent object is not enough.
  if (FAILED(hr) || identity.Get() != outer_unknown) {
    return Failed("IBaseFilter::QueryInterface(IID_IUnknown) answers the outer object",
                  FAILED(hr) ? "it returned " + ResultText(hr) : std::string("another object"));
  }
  // Both references count on the outer object, so they are dropped before its count is compared
  // with the baseline. The inner unknown goes last because it keeps the aggregated object alive.
  identity.Reset();
  filter.Reset();
  probe.Do("inner->Release()", [&] { inner.Reset(); });
  if (outer->CurrentCount() != outer_before) {
    return Failed("the outer object's count back at " + std::to_string(outer_before) + " after the release",
                  std::to_string(outer->CurrentCount()));
  }
  // The class object is released too, since the module must have nothing left alive when it is
  // asked.
  factory->Reset();
  if (auto failed = ExpectUnload(probe, S_OK, "after the aggregated object is released")) return *failed;
  return Pass();
}

// Makes sure that a creation with nowhere to put its result is refused, and that an object made on
// the way is not left alive.
Outcome CreateNullOut(Probe& probe) {
  {
    auto factory = probe.ClassObject();
    if (!factory) return Skipped(factory.Error().message);
    const HRESULT hr = TT_DO(probe, (*factory)->CreateInstance(nullptr, IID_IBaseFilter, nullptr));
    if (auto failed = ExpectFailure("CreateInstance(nullptr, IID_IBaseFilter, nullptr)", hr, "E_POINTER")) {
      return *failed;
    }
  }
  // The class object went out of scope with the block above, so an S_FALSE here would point to
  // something the refused creation left behind.
  if (auto failed = ExpectUnload(probe, S_OK, "after the refused creation")) return *failed;
  return Pass();
}

Outcome CreateUnknownInterface(Probe& probe) {
  {
    auto factory = probe.ClassObject();
    if (!factory) return Skipped(factory.Error().message);
    void* out = kUnwritten;
    const HRESULT hr = TT_DO(probe, (*factory)->CreateInstance(nullptr, kUnservedInterface, &out));
    // Only a success hands out a reference to give back, and the sentinel is excluded because it
    // points to no object.
    if (SUCCEEDED(hr) && out && out != kUnwritten) static_cast<IUnknown*>(out)->Release();
    if (auto failed = ExpectResult("CreateInstance(nullptr, unserved interface)", hr, E_NOINTERFACE)) return *failed;
    // Null is required here, unlike in the DllGetClassObject checks, where an untouched slot is
    // accepted and a separate warning covers the null.
    if (auto failed = ExpectNulled("CreateInstance(nullptr, unserved interface)", out)) return *failed;
  }
  // The object made for the refused interface is gone again.
  if (auto failed = ExpectUnload(probe, S_OK, "after the refused creation")) return *failed;
  return Pass();
}

// Asks twice: before a class object has been requested here, and after one has been obtained and
// dropped.
Outcome CanUnloadIdle(Probe& probe) {
  if (auto failed = ExpectUnload(probe, S_OK, "after loading")) return *failed;
  {
    // The block ends the class object's life before the second query; without it the reference
    // would still be held and S_FALSE would be the right answer.
    auto factory = probe.ClassObject();
    if (!factory) return Skipped(factory.Error().message);
  }
  if (auto failed = ExpectUnload(probe, S_OK, "after a class object came and went")) return *failed;
  return Pass();
}

// Lets go of the filter, its pins and its enumerator in turn, and expects the module to stay
// loaded until the last has gone.
Outcome CanUnloadHeld(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return Skipped(filter.Error().message);
  if (auto failed = ExpectUnload(probe, S_FALSE, "while a filter lives")) return *failed;
  auto pins = probe.Pins(filter->Get());
  RefPtr<IEnumPins> enumerator;
  // The enumerator has to be obtained while the filter is still held, since the filter is released
  // next.
  TT_DO(probe, (*filter)->EnumPins(enumerator.Put()));
  probe.Do("filter->Release()", [&] { filter->Reset(); });
  // A filter whose pins could not be listed, or that has none, skips this step; there is nothing
  // to hold.
  if (pins && !pins->empty()) {
    if (auto failed = ExpectUnload(probe, S_FALSE, "while only a pin is held")) return *failed;
    // With the pins dropped, the enumerator is the last thing held, so the next S_FALSE rests on
    // it alone.
    pins->clear();
  }
  if (enumerator) {
    if (auto failed = ExpectUnload(probe, S_FALSE, "while only a pin enumerator is held")) return *failed;
    probe.Do("enumerator->Release()", [&] { enumerator.Reset(); });
  }
  if (auto failed = ExpectUnload(probe, S_OK, "once everything is released")) return *failed;
  return Pass();
}

// The default value of CLSID\{clsid}\InprocServer32, or nothing.
std::optional<std::string> RegisteredServer(const CLSID& clsid) {
  // Three results are kept apart: nothing when the key cannot be opened, an empty string when the
  // key is there but its default value cannot be read as REG_SZ, and otherwise the text.
  const std::string path = "CLSID\\" + GuidText(clsid) + "\\InprocServer32";
  OwnedKey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return std::nullopt;
  char value[4096];
  // One byte is held back for the terminator written below. At most 4095 bytes are read, so
  // value[size] is at most the last element, 4095. A longer value makes the query fail and gives
  // the empty string.
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::string();
  }
  // A registry string may be stored without its terminator, so one is added. If the data already
  // has one, the string ends at that earlier one.
  value[size] = '\0';
  return std::string(value);
}

// Tells only whether the key opens for reading; a failure for another reason also counts as
// absent.
bool ClassKeyExists(const CLSID& clsid) {
  const std::string path = "CLSID\\" + GuidText(clsid);
  OwnedKey key;
  return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// Looks for the class among the filters registered with the platform. A listing that fails counts
// as not listed.
bool FilterListed(const CLSID& clsid) {
  std::vector<platform::RegisteredFilter> filters;
  if (platform::ListRegisteredFilters(&filters) != ERROR_SUCCESS) return false;
  for (const auto& filter : filters) {
    if (filter.clsid == clsid) return true;
  }
  return false;
}

// Resolves links and relative parts, so that two spellings of one file compare equal. A path that
// cannot be resolved is returned as given and compared as plain text.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Calls DllRegisterServer and then reads back what it wrote: first the class key and its server
// path, then the filter mapper's list. The first missing piece decides the outcome.
Outcome Register(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().register_server) return Skipped("no DllRegisterServer");
  const CLSID clsid = probe.target().clsid;
  const HRESULT hr = TT_DO(probe, (*module)->Entries().register_server());
  if (auto failed = ExpectResult("DllRegisterServer()", hr, S_OK)) return *failed;
  const auto server = probe.Do("read CLSID\\{clsid}\\InprocServer32", [&] { return RegisteredServer(clsid); });
  if (!server) return Failed("CLSID\\{clsid}\\InprocServer32 written", "no such key");
  // Both sides are resolved, because the module may register itself under another spelling of the
  // path it was loaded from.
  if (RealPath(*server) != RealPath(probe.target().module_path)) {
    return Failed("InprocServer32 names " + probe.target().module_path, "it names \"" + *server + "\"");
  }
  if (!probe.Do("list the filter mapper's filters", [&] { return FilterListed(clsid); })) {
    return Failed("the filter registered with the filter mapper", "the mapper does not list its class");
  }
  return Pass();
}

Outcome Unregister(Probe& probe) {
  auto module = probe.Module();
  if (!module || !(*module)->Entries().register_server || !(*module)->Entries().unregister_server) {
    return Skipped("no DllRegisterServer or DllUnregisterServer");
  }
  const CLSID clsid = probe.target().clsid;
  // Registers first, so the check does not depend on the Register check having run, and there is
  // an entry to remove.
  HRESULT hr = TT_DO(probe, (*module)->Entries().register_server());
  // Without a registration there is nothing to remove, so this is a skip; the failure itself is
  // for the Register check to report.
  if (FAILED(hr)) return Skipped("DllRegisterServer failed: " + ResultText(hr));
  hr = TT_DO(probe, (*module)->Entries().unregister_server());
  if (auto failed = ExpectResult("DllUnregisterServer()", hr, S_OK)) return *failed;
  // Looks at the whole class key and not just InprocServer32, so a key left behind without its
  // server value still fails.
  if (probe.Do("open CLSID\\{clsid}", [&] { return ClassKeyExists(clsid); })) {
    return Failed("CLSID\\{clsid} removed", "the key is still there");
  }
  if (probe.Do("list the filter mapper's filters", [&] { return FilterListed(clsid); })) {
    return Failed("the filter mapper's entry removed", "the mapper still lists the class");
  }
  return Pass();
}

constexpr unsigned kBound = 5000;

// Each row gives the id, group, severity, rule, function and bound in that order. The id and the
// rule go into the reports as written, so changing an id changes what their readers match on.
constexpr CheckDefinition kChecks[] = {
    {"module.exports", Group::kModule, Severity::kCritical,
     "exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer", Exports, kBound},
    {"module.get-class-object-null-out", Group::kModule, Severity::kCritical,
     "DllGetClassObject with a null out-pointer returns E_POINTER", GetClassObjectNullOut, kBound},
    {"module.get-class-object-unknown-class", Group::kModule, Severity::kCritical,
     "DllGetClassObject for a class it does not serve returns CLASS_E_CLASSNOTAVAILABLE and hands out nothing",
     GetClassObjectUnknownClass, kBound},
    {"module.get-class-object-unknown-interface", Group::kModule, Severity::kWarning,
     "DllGetClassObject for an interface its class object lacks returns E_NOINTERFACE and hands out nothing",
     GetClassObjectUnknownInterface, kBound},
    {"module.refusal-nulls-out", Group::kModule, Severity::kWarning,
     "DllGetClassObject's refusals and an aggregated CreateInstance's refusal set the out-pointer to null",
     RefusalNullsOut, kBound},
    {"module.lock-server", Group::kModule, Severity::kCritical,
     "LockServer(TRUE) keeps DllCanUnloadNow at S_FALSE until LockServer(FALSE)", LockServer, kBound},
    {"module.aggregation", Group::kModule, Severity::kCritical,
     "aggregated creation hands out the inner unknown only, and the object's interfaces then forward to the outer "
     "object (or the class refuses with CLASS_E_NOAGGREGATION)",
     Aggregation, kBound},
    {"module.create-null-out", Group::kModule, Severity::kCritical,
     "CreateInstance with a null out-pointer fails and leaves no object behind", CreateNullOut, kBound},
    {"module.create-unknown-interface", Group::kModule, Severity::kCritical,
     "CreateInstance for an interface the object lacks returns E_NOINTERFACE, a null out-pointer, and no object "
     "behind",
     CreateUnknownInterface, kBound},
    {"module.can-unload-idle", Group::kModule, Severity::kCritical,
     "DllCanUnloadNow returns S_OK while nothing of the module is alive", CanUnloadIdle, kBound},
    {"module.can-unload-held", Group::kModule, Severity::kCritical,
     "DllCanUnloadNow returns S_FALSE while a filter, a pin or an enumerator is alive, and S_OK after", CanUnloadHeld,
     kBound},
    {"module.register", Group::kModule, Severity::kCritical,
     "DllRegisterServer writes the class key naming the module and registers the filter with the filter mapper",
     Register, kBound},
    {"module.unregister", Group::kModule, Severity::kCritical,
     "DllUnregisterServer removes the class key and the filter mapper's entry", Unregister, kBound},
};

}  // namespace

// The span refers to the static table above, so it stays valid for as long as the program runs.
std::span<const CheckDefinition> ModuleChecks() { return kChecks; }

}  // namespace tacitune::host::check
