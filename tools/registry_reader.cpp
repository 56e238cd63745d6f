/*
 * Reads class and filter registrations back from the registry and words registry failures for the
 * user. Values pass through ReadRaw, which checks their type, and both it and SubkeyNames open
 * keys through OpenKey, which selects the view. These readers turn a failure into an empty or
 * shortened result, so an unusable registry file looks like a missing key; RegistryProblem tells
 * the two apart. SettleRegistryFile may change this process's environment, so it belongs before
 * the first registry call.
 */
#include "tools/registry_reader.h"

#include <cstdlib>

#include "client/module_client.h"
#include "com/close_policies.h"
#include "platform/guids.h"
#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tools/hresult_names.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

constexpr bool kOwn32 = sizeof(void*) == 4;

REGSAM ViewAccess(View view) {
  // True when the wanted view is the 32-bit one, whichever word size this process has. In a 64-bit
  // process kOwn32 is false, so kOwnView gives false and kOtherView gives true. ViewName and
  // ViewKey repeat this test and must stay in step with it.
  const bool view32 = (view == View::kOwnView) == kOwn32;
  return view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// The key at `path`, open for reading, or empty.
OwnedKey OpenKey(const std::string& path, View view) {
  OwnedKey key;
  // A failed open leaves the key empty.
  RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | ViewAccess(view), key.Put());
  return key;
}

std::optional<std::vector<BYTE>> ReadRaw(const std::string& key, const char* name, DWORD want_type, View view) {
  const OwnedKey open = OpenKey(key, view);
  if (!open.Get()) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  // With no buffer given, this call only asks for the type and the size.
  if (RegQueryValueExA(open.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != want_type) {
    return std::nullopt;
  }
  std::vector<BYTE> data(size);
  // The value may change between the two questions; ask until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The call overwrites size, so each attempt must first set it back to the buffer's real
    // capacity.
    size = static_cast<DWORD>(data.size());
    const LONG result = RegQueryValueExA(open.Get(), name, nullptr, &type, data.data(), &size);
    if (result == ERROR_SUCCESS) {
      // Checked again, because the value may have been replaced by one of another type since the
      // first question.
      if (type != want_type) return std::nullopt;
      data.resize(size);
      return data;
    }
    if (result != ERROR_MORE_DATA) return std::nullopt;
    // On ERROR_MORE_DATA size holds the number of bytes now needed.
    data.resize(size);
  }
  return std::nullopt;
}

}  // namespace

std::string ViewName(View view) { return (view == View::kOwnView) == kOwn32 ? "32-bit" : "64-bit"; }

std::string ViewKey(View view) {
  return (view == View::kOwnView) == kOwn32 ? "HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID" : "HKEY_CLASSES_ROOT\\CLSID";
}

std::optional<std::string> ReadText(const std::string& key, const char* name, View view) {
  const auto data = ReadRaw(key, name, REG_SZ, view);
  if (!data) return std::nullopt;
  // The stored size may count one closing NUL, several or none, so the loop below strips whatever
  // is there.
  std::string text(data->begin(), data->end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<DWORD> ReadDword(const std::string& key, const char* name, View view) {
  const auto data = ReadRaw(key, name, REG_DWORD, view);
  if (!data || data->size() != 4) return std::nullopt;
  // The bytes are stored lowest first: 10 27 00 00 gives 0x2710, which is 10000. Each is widened
  // to DWORD before its shift, so the top byte is never shifted into the sign bit of an int.
  return DWORD{(*data)[0]} | DWORD{(*data)[1]} << 8 | DWORD{(*data)[2]} << 16 | DWORD{(*data)[3]} << 24;
}

std::vector<std::string> SubkeyNames(const std::string& key, View view) {
  std::vector<std::string> names;
  const OwnedKey open = OpenKey(key, view);
  if (!open.Get()) return names;
  // A key name is at most 255 UTF-16 units, each at most 3 bytes of UTF-8
  // (a surrogate pair, two units, is 4): 765 bytes and the NUL. Grown on
  // ERROR_MORE_DATA all the same, a bounded number of times, so a longer
  // name is never where the listing silently stops.
  std::vector<char> name(766);
  // index moves on only after a name is stored, so after the buffer grows the same subkey is asked
  // for again.
  for (DWORD index = 0;;) {
    // Going in, size is the room including the NUL; coming back, it is the name's length without
    // it.
    DWORD size = static_cast<DWORD>(name.size());
    const LONG result = RegEnumKeyExA(open.Get(), index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    // The buffer grows from 766 to 3064, 12256, 49024 and at most 196096 bytes; after that
    // ERROR_MORE_DATA ends the listing like any other error.
    if (result == ERROR_MORE_DATA && name.size() < 65536) {
      name.resize(name.size() * 4);
      continue;
    }
    if (result != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), size);
    ++index;
  }
  return names;
}

ClassKeys ReadClassKeys(const GUID& clsid, View view) {
  const std::string key = "CLSID\\" + GuidText(clsid);
  ClassKeys keys;
  // A null name reads the key's default value. The three values are read independently, so one may
  // be missing while the others are set.
  keys.name = ReadText(key, nullptr, view);
  keys.server = ReadText(key + "\\InprocServer32", nullptr, view);
  keys.threading_model = ReadText(key + "\\InprocServer32", "ThreadingModel", view);
  return keys;
}

std::vector<ViewFilter> FiltersInView(View view) {
  // The DirectShow filter category, where the filter mapper lists filters.
  const std::string instances = "CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + "\\Instance";
  std::vector<ViewFilter> filters;
  for (const std::string& instance : SubkeyNames(instances, view)) {
    const std::string key = instances + "\\" + instance;
    ViewFilter filter;
    filter.name = ReadText(key, "FriendlyName", view).value_or("(unnamed)");
    // Without a CLSID value, the instance key's own name stands in for it. If the text does not
    // parse as a GUID, the filter is still listed, with no server.
    filter.clsid = ReadText(key, "CLSID", view).value_or(instance);
    if (const auto id = ParseGuid(filter.clsid)) filter.server = ReadClassKeys(*id, view).server;
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Looks only at the other view, so the caller must already know that the class is missing from
// this process's own view.
std::string OtherViewOnly(const GUID& clsid) {
  const ClassKeys other = ReadClassKeys(clsid, View::kOtherView);
  if (!other.server) return {};
  return "class " + GuidText(clsid) + " is registered only for " + ViewName(View::kOtherView) + " processes (in " +
         ViewKey(View::kOtherView) + "), by " + Printable(*other.server) + ", which this " + ViewName(View::kOwnView) +
         " process cannot load; register a " + ViewName(View::kOwnView) + " module with a " + ViewName(View::kOwnView) +
         " tacitune, or name the module file";
}

std::string RegistryProblem() {
  HKEY key = nullptr;
  const LONG result = RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key);
  if (result == ERROR_SUCCESS) RegCloseKey(key);
  // ERROR_FILE_NOT_FOUND only means that nothing has been registered yet, which is no problem to
  // report.
  if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return {};
  return RegistryFailure(result, platform::RegistryRefusal());
}

std::string RegistryFailure(LONG result, const std::string& refusal) {
  // Wrapped as an HRESULT so that DescribeHresult can name it: ERROR_BADDB, 1009, becomes
  // 0x800703F1.
  const std::string code = DescribeHresult(HRESULT_FROM_WIN32(static_cast<std::uint32_t>(result)));
  const char* what = result == ERROR_BADDB       ? " is corrupt ("
                     : result == ERROR_CANTWRITE ? " cannot be written ("
                                                 : " cannot be read (";
  return "the registry file " + RegistryFileForDisplay() + what + code + ")" +
         (refusal.empty() ? "" : ": " + Printable(refusal));
}

std::vector<std::string> SettleRegistryFile() {
  std::vector<std::string> notes;
  const char* explicit_path = std::getenv("TACITUNE_REGISTRY");
  // A variable that is set but empty counts as unset here, and likewise for XDG_DATA_HOME below.
  if (explicit_path != nullptr && *explicit_path != '\0') {
    if (*explicit_path != '/') {
      // Resolved once, so every call of this process names the same file
      // and every message says which one.
      const std::string given = explicit_path;
      // Works from the copy in given, since setenv may invalidate the pointer that getenv returned
      // and the note still needs the old text.
      const std::string absolute = client::AbsolutePath(given);
      ::setenv("TACITUNE_REGISTRY", absolute.c_str(), 1);
      notes.push_back("TACITUNE_REGISTRY=" + Printable(given) + " is relative; using " + Printable(absolute));
    }
    // An explicit registry path settles the matter, so XDG_DATA_HOME is not examined.
    return notes;
  }
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && *data_home != '\0' && *data_home != '/') {
    notes.push_back("XDG_DATA_HOME=" + Printable(data_home) +
                    " is not an absolute path, so it is ignored, as the XDG rules say; using " +
                    Printable(RegistryFileForDisplay()));
  }
  return notes;
}

std::string RegistryFileForDisplay() {
  const std::string path = platform::RegistryFilePath();
  return path.empty() ? "(no registry file: neither TACITUNE_REGISTRY nor HOME is set)" : path;
}

}  // namespace tacitune::host
