/*
 * Turns what the user typed into a module path and the classes to check. ResolveSubject tries the
 * subject as empty, a class identifier, a path and a filter name, in that order. DiscoverTargets
 * has a child register the module and send its classes back as text notes, which the parent parses
 * into targets. The lambda that writes those notes and the loop that parses them share a fixed
 * layout, so they must change together.
 */
#include "tools/check/check_target.h"

#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include "client/module_client.h"
#include "com/close_policies.h"
#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tools/text.h"

namespace tacitune::host::check {
namespace {

// Reads the default value of the class's InprocServer32 key. A key that cannot be opened and a
// value that is unreadable, empty or not REG_SZ fail with different messages.
Result<std::string> RegisteredModule(const CLSID& clsid) {
  const std::string key_path = "CLSID\\" + GuidText(clsid) + "\\InprocServer32";
  OwnedKey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
    return Fail(0, "%s is not registered", GuidText(clsid).c_str());
  }
  char value[PATH_MAX];
  // One byte is held back because a registry string may be stored without its terminator: a value
  // that fills the rest still leaves value[size] inside the array.
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0) {
    return Fail(0, "the registration of %s names no module", GuidText(clsid).c_str());
  }
  value[size] = '\0';
  return std::string(value);
}

// A name or a path: a word with a slash or a module suffix is a path.
bool LooksLikePath(const std::string& subject) {
  const auto ends = [&](const char* suffix) {
    const std::string s = suffix;
    return subject.size() >= s.size() && subject.compare(subject.size() - s.size(), s.size(), s) == 0;
  };
  // The last test makes a bare word a path when such a file exists in the working directory, so
  // that file wins over a registered filter of the same name.
  return subject.find('/') != std::string::npos || ends(".so") || ends(".ax") || ends(".dll") ||
         ::access(subject.c_str(), F_OK) == 0;
}

}  // namespace

Result<Subject> ResolveSubject(const std::string& subject) {
  if (subject.empty()) return Subject{client::BesideExecutable("tacitune.so"), std::nullopt};
  if (const auto clsid = ParseGuid(subject)) {
    auto module = RegisteredModule(*clsid);
    if (!module) return module.TakeError();
    return Subject{module.Take(), *clsid};
  }
  if (LooksLikePath(subject)) return Subject{client::AbsolutePath(subject), std::nullopt};
  std::vector<platform::RegisteredFilter> filters;
  const LONG listed = platform::ListRegisteredFilters(&filters);
  if (listed != ERROR_SUCCESS) return Fail(listed, "cannot read the registry (error %ld)", static_cast<long>(listed));
  for (const auto& filter : filters) {
    // The first match decides: if its class has no usable registration, the search ends with that
    // error and later filters of the same name are not tried.
    if (::strcasecmp(filter.name.c_str(), subject.c_str()) != 0) continue;
    auto module = RegisteredModule(filter.clsid);
    if (!module) return module.TakeError();
    return Subject{module.Take(), filter.clsid};
  }
  return Fail("no module file and no registered filter is named '" + subject + "'");
}

Result<std::vector<Target>> DiscoverTargets(const std::string& module_path, const std::optional<CLSID>& only,
                                            const RunSettings& settings) {
  Target module_only;
  module_only.module_path = module_path;
  // In a child: registration runs the module's code, which may misbehave.
  const ChildReport report = RunInChild(
      [](Probe& probe) -> Outcome {
        auto module = probe.Module();
        if (!module) return Failed("the module loads", module.Error().message);
        if (!(*module)->Entries().register_server) return Failed("DllRegisterServer exported", "it is not");
        const HRESULT hr = TT_DO(probe, (*module)->Entries().register_server());
        if (FAILED(hr)) return Failed("DllRegisterServer succeeds", "it returned " + ResultText(hr));
        std::vector<platform::RegisteredFilter> filters;
        if (platform::ListRegisteredFilters(&filters) != ERROR_SUCCESS) {
          return Failed("the scratch registry lists the filters", "it cannot be read");
        }
        for (const auto& filter : filters)
          probe.Note("class %s %s", GuidText(filter.clsid).c_str(), filter.name.c_str());
        return Pass();
      },
      module_only, 10000, settings);
  // Notes are read whatever the outcome, so classes listed before a child failed still count; the
  // outcome matters only when no target results.
  std::vector<Target> targets;
  for (const std::string& note : report.notes) {
    // "class " takes 6 characters and a braced identifier 38, so the separating space is at 44 and
    // the name starts at 45. A note of exactly 45 characters gives an empty name.
    if (note.rfind("class ", 0) != 0 || note.size() < 6 + 38) continue;
    const auto clsid = ParseGuid(note.substr(6, 38));
    if (!clsid) continue;
    Target target{module_path, *clsid, note.size() > 45 ? note.substr(45) : std::string()};
    if (!only || *only == *clsid) targets.push_back(std::move(target));
  }
  if (only && targets.empty()) {
    // Checked whether or not the module registers it: the rules hold for
    // any class it serves.
    targets.push_back(Target{module_path, *only, {}});
  }
  if (targets.empty()) {
    const Outcome& outcome = report.outcome;
    if (outcome.status == Status::kFail) {
      return Fail(0, "cannot learn the classes of %s: %s (expected %s); name one with --clsid", module_path.c_str(),
                  outcome.seen.c_str(), outcome.expected.c_str());
    }
    return Fail(0, "%s registers no filter; name a class with --clsid", module_path.c_str());
  }
  return targets;
}

}  // namespace tacitune::host::check
