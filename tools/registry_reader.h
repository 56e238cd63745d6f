// Reading what registration left in the registry, through the platform's
// registry functions under HKEY_CLASSES_ROOT.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "platform/types.h"

namespace tacitune::host {

// The registry's views of the classes: each word size has its own, as on
// 64-bit Windows (HKEY_CLASSES_ROOT\CLSID and HKEY_CLASSES_ROOT\WOW6432Node\CLSID).
// kOwnView is the one this process loads from; kOtherView the other word
// size's, which it can read but whose modules it cannot load.
enum class View { kOwnView, kOtherView };
// "64-bit" or "32-bit".
std::string ViewName(View view);
// "HKEY_CLASSES_ROOT\CLSID" or "HKEY_CLASSES_ROOT\WOW6432Node\CLSID".
std::string ViewKey(View view);

// A REG_SZ value of `key` (relative to HKEY_CLASSES_ROOT); `name` null for
// the default value. Empty when the key or value is absent or not text.
std::optional<std::string> ReadText(const std::string& key, const char* name, View view = View::kOwnView);
// A REG_DWORD value of `key`.
std::optional<DWORD> ReadDword(const std::string& key, const char* name, View view = View::kOwnView);
// The names of the subkeys of `key`, in the registry's order.
std::vector<std::string> SubkeyNames(const std::string& key, View view = View::kOwnView);

// The COM class keys written for a class: CLSID\{clsid} and its
// InprocServer32 subkey.
struct ClassKeys {
  std::optional<std::string> name;
  std::optional<std::string> server;
  std::optional<std::string> threading_model;
};
ClassKeys ReadClassKeys(const GUID& clsid, View view = View::kOwnView);

// A filter registered in a view: its friendly name, class and module, from
// the filter category's Instance keys.
struct ViewFilter {
  std::string name;
  std::string clsid;
  std::optional<std::string> server;
};
std::vector<ViewFilter> FiltersInView(View view);

// When `clsid` is registered only in the other word size's view, what to
// tell the user ("class X is registered only for 32-bit processes ... by
// PATH, which this 64-bit process cannot load; ..."), else "".
std::string OtherViewOnly(const GUID& clsid);

// Makes the registry file of this process independent of the working
// directory: a relative TACITUNE_REGISTRY is resolved against it and given
// to the platform as the registry file's path. Returns notes for the user:
// which file a relative setting names (or that it stays relative, when the
// platform refuses the resolved path), and that a relative XDG_DATA_HOME is
// ignored.
std::vector<std::string> SettleRegistryFile();

// Where the registry file of this process is, for messages.
std::string RegistryFileForDisplay();

// Whether the registry file can be used; the failure says why not ("the
// registry file PATH is corrupt (...)", "... cannot be read (...)"). An
// absent file is an empty registry. Activation reports such a file only as
// a class that is not registered; this tells the two apart.
Result<void> CheckRegistryFile();

// The one way every command reports a registry file that the platform
// refused with `result`: "the registry file PATH is corrupt (CODE): WHY",
// WHY being the platform's refusal text (its line and reason), when given.
std::string RegistryFailure(LONG result, const std::string& refusal);

}  // namespace tacitune::host
