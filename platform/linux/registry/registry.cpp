// The registry functions of advapi32, over the persistent store
// (registry_store.h). Only HKEY_CLASSES_ROOT and keys opened below it exist.
//
// An open key is a handle-table entry holding the key's path from the hive
// and the access it was opened with; every call resolves the path afresh in
// the latest contents, so a key that some process deleted gives
// ERROR_KEY_DELETED. Handle values are never reused, so a closed or made-up
// handle gives ERROR_INVALID_HANDLE.
//
// Names: a key name is 1 to 255 UTF-16 units without a backslash, a value
// name at most 16,383 (registry_tree.h counts them); key and value names may
// not hold control characters, which the file format cannot carry. Such
// names give ERROR_INVALID_PARAMETER.
//
// Views: a 32-bit process's HKEY_CLASSES_ROOT\CLSID is
// HKEY_CLASSES_ROOT\WOW6432Node\CLSID (registry_store.h), unless the access
// asks for a view with KEY_WOW64_32KEY or KEY_WOW64_64KEY.
//
// Threads: the handle table has its own mutex, never held while the store is
// used.
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kit/mutex.h"
#include "platform/linux/kernel/fault_countdown.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/linux/registry/registry_store.h"
#include "platform/platform.h"

namespace tacitune::registry {
namespace {

struct OpenKey {
  std::vector<std::string> path;  // from the file's root: the hive first
  REGSAM access = 0;
};

struct HandleTable {
  Mutex mutex;
  std::map<ULONG_PTR, OpenKey> keys TT_GUARDED_BY(mutex);
  ULONG_PTR next TT_GUARDED_BY(mutex) = 0x1000;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

REGSAM EffectiveAccess(REGSAM desired) { return (desired & MAXIMUM_ALLOWED) ? KEY_ALL_ACCESS : desired; }

LONG Resolve(HKEY key, OpenKey& out) {
  if (key == HKEY_CLASSES_ROOT) {
    out.path = {std::string(kClassesRoot)};
    out.access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  HandleTable& table = Handles();
  MutexLock guard(&table.mutex);
  auto it = table.keys.find(reinterpret_cast<ULONG_PTR>(key));
  if (it == table.keys.end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

HKEY AddHandle(OpenKey key) {
  HandleTable& table = Handles();
  MutexLock guard(&table.mutex);
  ULONG_PTR value = table.next;
  table.next += 4;
  table.keys.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

bool HasControlCharacter(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// Splits "a\b\c" into its key names. Null or empty gives no names.
LONG SplitSubKey(LPCSTR sub_key, std::vector<std::string>& parts) {
  parts.clear();
  if (sub_key == nullptr || *sub_key == '\0') return ERROR_SUCCESS;
  std::string_view rest(sub_key);
  while (true) {
    std::size_t sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    if (part.empty() || NameLength(part) > kMaxKeyNameLength || HasControlCharacter(part))
      return ERROR_INVALID_PARAMETER;
    parts.emplace_back(part);
    if (sep == std::string_view::npos) return ERROR_SUCCESS;
    rest.remove_prefix(sep + 1);
  }
}

// The key that `hKey` names and the names of `sub_key` below it.
struct SubKeyTarget {
  OpenKey parent;
  std::vector<std::string> parts;

  std::vector<std::string> Path() const {
    std::vector<std::string> path = parent.path;
    path.insert(path.end(), parts.begin(), parts.end());
    return path;
  }
};

// Puts a path from HKEY_CLASSES_ROOT that starts at CLSID into the view
// that `access` asks for, or else the process's own.
void ApplyClassesView(HKEY key, REGSAM access, std::vector<std::string>& parts) {
  if (key != HKEY_CLASSES_ROOT || parts.empty() || !NamesEqual(parts.front(), "CLSID")) return;
  const bool view32 = (access & KEY_WOW64_32KEY) ? true : (access & KEY_WOW64_64KEY) ? false : kOwnViewIs32Bit;
  if (view32) parts.insert(parts.begin(), std::string(kWow64Node));
}

LONG ResolveSubKey(HKEY key, LPCSTR sub_key, SubKeyTarget& target, REGSAM access = 0) {
  if (LONG error = Resolve(key, target.parent)) return error;
  if (LONG error = SplitSubKey(sub_key, target.parts)) return error;
  ApplyClassesView(key, access, target.parts);
  return ERROR_SUCCESS;
}

LONG CheckValueName(LPCSTR name) {
  if (name == nullptr) return ERROR_SUCCESS;
  std::string_view view(name);
  if (NameLength(view) > kMaxValueNameLength || HasControlCharacter(view)) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The key at `path` in a tree read for a query. A hive that does not exist
// yet is an empty key.
const RegistryKey* FindKey(const RegistryKey& root, const std::vector<std::string>& path) {
  static const RegistryKey empty_hive;
  const RegistryKey* key = &root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const RegistryKey* child = key->FindChild(path[i]);
    if (child == nullptr) return i == 0 && path.size() == 1 ? &empty_hive : nullptr;
    key = child;
  }
  return key;
}

// The key at `path` in a tree being changed; the hive is made on demand.
RegistryKey* FindKeyForChange(RegistryKey& root, const std::vector<std::string>& path) {
  RegistryKey* key = &root.ChildOrNew(path.front());
  for (std::size_t i = 1; i < path.size() && key != nullptr; ++i) key = key->FindChild(path[i]);
  return key;
}

// Runs `read` on the key that `handle` designates, in the latest contents,
// if the handle was opened with the `needed` access.
LONG ReadOpenKey(HKEY handle, REGSAM needed, const std::function<LONG(const RegistryKey& key)>& read) {
  OpenKey target;
  if (LONG error = Resolve(handle, target)) return error;
  if ((target.access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ReadRegistry([&](const RegistryKey& root) -> LONG {
    const RegistryKey* key = FindKey(root, target.path);
    return key == nullptr ? ERROR_KEY_DELETED : read(*key);
  });
}

// The same for a change of that key (see ChangeRegistry) that makes keys
// down to `new_levels` below it.
LONG ChangeOpenKey(HKEY handle, REGSAM needed, std::size_t new_levels,
                   const std::function<LONG(RegistryKey& key, bool* changed)>& change) {
  OpenKey target;
  if (LONG error = Resolve(handle, target)) return error;
  if ((target.access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (target.path.size() + new_levels > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  return ChangeRegistry([&](RegistryKey& root, bool* changed) -> LONG {
    RegistryKey* key = FindKeyForChange(root, target.path);
    return key == nullptr ? ERROR_KEY_DELETED : change(*key, changed);
  });
}

// Copies `data` out as the platform does: the needed size is always
// reported, ERROR_MORE_DATA when the caller's buffer is too small.
LONG CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD out_size) {
  if (out_size == nullptr) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  if (out != nullptr && *out_size < needed) {
    *out_size = needed;
    return ERROR_MORE_DATA;
  }
  if (out != nullptr && needed > 0) std::memcpy(out, data.data(), needed);
  *out_size = needed;
  return ERROR_SUCCESS;
}

// Copies a name into a buffer of *size bytes including the terminator; on
// success *size becomes the length without it.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

tacitune::platform::FaultCountdown registry_call_fault;

// The test hook run before the nth call; disarmed before it runs, so its own
// registry calls pass straight through.
struct CallHook {
  Mutex mutex;
  LONG remaining TT_GUARDED_BY(mutex) = 0;
  RegistryCallHook hook TT_GUARDED_BY(mutex) = nullptr;
  void* context TT_GUARDED_BY(mutex) = nullptr;
};

CallHook& BeforeCallHook() {
  static CallHook hook;
  return hook;
}

void RunHookIfDue() {
  CallHook& state = BeforeCallHook();
  RegistryCallHook hook = nullptr;
  void* context = nullptr;
  {
    MutexLock guard(&state.mutex);
    if (state.remaining <= 0 || --state.remaining > 0) return;
    hook = state.hook;
    context = state.context;
  }
  if (hook != nullptr) hook(context);
}

// No exception leaves the library through a C entry point. Every call but
// RegCloseKey passes here, where an injected fault stops it.
template <typename Body>
LONG Guarded(Body body) {
  RunHookIfDue();
  if (registry_call_fault.ShouldFail()) return ERROR_NOT_ENOUGH_MEMORY;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_CANTWRITE;
  }
}

}  // namespace
}  // namespace tacitune::registry

using namespace tacitune::registry;

TT_PLATFORM_API LONG TT_STDCALL RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    SubKeyTarget target;
    if (LONG error = ResolveSubKey(hKey, lpSubKey, target)) return error;
    const OpenKey& parent = target.parent;
    const std::vector<std::string>& parts = target.parts;
    if (parts.empty()) {
      // As on the platform: the same handle comes back.
      *phkResult = hKey;
      return ERROR_SUCCESS;
    }
    if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (parent.path.size() + parts.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    // Opening for all access needs a writable store even when the key exists.
    LONG result = ChangeRegistry([&](RegistryKey& root, bool* changed) -> LONG {
      RegistryKey* key = FindKeyForChange(root, parent.path);
      if (key == nullptr) return ERROR_KEY_DELETED;
      for (const std::string& part : parts) {
        if (key->FindChild(part) == nullptr) *changed = true;
        key = &key->ChildOrNew(part);
      }
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
    *phkResult = AddHandle(OpenKey{target.Path(), KEY_ALL_ACCESS});
    return ERROR_SUCCESS;
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                              PHKEY phkResult) {
  (void)ulOptions;
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  return Guarded([&]() -> LONG {
    SubKeyTarget target;
    if (LONG error = ResolveSubKey(hKey, lpSubKey, target, samDesired)) return error;
    OpenKey opened{target.Path(), EffectiveAccess(samDesired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY))};
    LONG result = ReadRegistry([&](const RegistryKey& root) -> LONG {
      if (FindKey(root, target.parent.path) == nullptr) return ERROR_KEY_DELETED;
      return FindKey(root, opened.path) == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
    *phkResult = AddHandle(std::move(opened));
    return ERROR_SUCCESS;
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD cbData) {
  (void)cbData;  // the string's own length counts, as on the platform
  if (dwType != REG_SZ || lpData == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    std::vector<std::string> parts;
    if (LONG error = SplitSubKey(lpSubKey, parts)) return error;
    ApplyClassesView(hKey, 0, parts);
    std::vector<BYTE> data(lpData, lpData + std::strlen(lpData) + 1);
    return ChangeOpenKey(hKey, KEY_SET_VALUE, parts.size(), [&](RegistryKey& key, bool* changed) -> LONG {
      RegistryKey* target = &key;
      for (const std::string& part : parts) target = &target->ChildOrNew(part);
      target->SetValue("", REG_SZ, data);
      *changed = true;
      return ERROR_SUCCESS;
    });
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                               const BYTE* lpData, DWORD cbData) {
  (void)Reserved;
  if (lpData == nullptr && cbData > 0) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    if (LONG error = CheckValueName(lpValueName)) return error;
    std::string name = lpValueName != nullptr ? lpValueName : "";
    std::vector<BYTE> data(lpData, lpData + cbData);
    return ChangeOpenKey(hKey, KEY_SET_VALUE, 0, [&](RegistryKey& key, bool* changed) -> LONG {
      const RegistryValue* old = key.FindValue(name);
      if (old != nullptr && old->type == dwType && old->data == data) return ERROR_SUCCESS;
      key.SetValue(name, dwType, data);
      *changed = true;
      return ERROR_SUCCESS;
    });
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                                 LPBYTE lpData, LPDWORD lpcbData) {
  (void)lpReserved;
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    std::string name = lpValueName != nullptr ? lpValueName : "";
    return ReadOpenKey(hKey, KEY_QUERY_VALUE, [&](const RegistryKey& key) -> LONG {
      const RegistryValue* value = key.FindValue(name);
      if (value == nullptr) return ERROR_FILE_NOT_FOUND;
      if (lpType != nullptr) *lpType = value->type;
      return CopyData(value->data, lpData, lpcbData);
    });
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                              LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                              PFILETIME lpftLastWriteTime) {
  (void)lpReserved;
  if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    return ReadOpenKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](const RegistryKey& key) -> LONG {
      if (dwIndex >= key.children.size()) return ERROR_NO_MORE_ITEMS;
      const RegistryKey& child = *std::next(key.children.begin(), dwIndex)->second;
      if (LONG error = CopyName(child.name, lpName, lpcchName)) return error;
      // Keys carry no class and no time here.
      if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) *lpClass = '\0';
      if (lpcchClass != nullptr) *lpcchClass = 0;
      if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
      return ERROR_SUCCESS;
    });
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  (void)lpReserved;
  if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    return ReadOpenKey(hKey, KEY_QUERY_VALUE, [&](const RegistryKey& key) -> LONG {
      if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
      const RegistryValue& value = key.values[dwIndex];
      if (LONG error = CopyName(value.name, lpValueName, lpcchValueName)) return error;
      if (lpType != nullptr) *lpType = value.type;
      return CopyData(value.data, lpData, lpcbData);
    });
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    SubKeyTarget target;
    if (LONG error = ResolveSubKey(hKey, lpSubKey, target)) return error;
    const OpenKey& parent = target.parent;
    const std::vector<std::string> path = target.Path();
    // An empty name designates the key itself; the hive cannot go.
    if (path.size() < 2) return ERROR_ACCESS_DENIED;
    return ChangeRegistry([&](RegistryKey& root, bool* changed) -> LONG {
      if (FindKeyForChange(root, parent.path) == nullptr) return ERROR_KEY_DELETED;
      std::vector<std::string> above(path.begin(), path.end() - 1);
      RegistryKey* container = FindKeyForChange(root, above);
      RegistryKey* doomed = container != nullptr ? container->FindChild(path.back()) : nullptr;
      if (doomed == nullptr) return ERROR_FILE_NOT_FOUND;
      // As on desktop Windows: a key with subkeys is not deleted.
      if (!doomed->children.empty()) return ERROR_ACCESS_DENIED;
      container->children.erase(container->children.find(path.back()));
      *changed = true;
      return ERROR_SUCCESS;
    });
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return Guarded([&]() -> LONG {
    std::string name = lpValueName != nullptr ? lpValueName : "";
    return ChangeOpenKey(hKey, KEY_SET_VALUE, 0, [&](RegistryKey& key, bool* changed) -> LONG {
      if (!key.RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
      *changed = true;
      return ERROR_SUCCESS;
    });
  });
}

TT_PLATFORM_API LONG TT_STDCALL RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  HandleTable& table = Handles();
  tacitune::MutexLock guard(&table.mutex);
  return table.keys.erase(reinterpret_cast<ULONG_PTR>(hKey)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

TT_PLATFORM_API void TacitunePlatformBeforeRegistryCall(LONG nth, RegistryCallHook hook, void* context) {
  CallHook& state = BeforeCallHook();
  tacitune::MutexLock guard(&state.mutex);
  state.remaining = nth > 0 ? nth : 0;
  state.hook = hook;
  state.context = context;
}

TT_PLATFORM_API LONG TacitunePlatformFailRegistryCall(LONG nth) { return registry_call_fault.Rearm(nth); }

TT_PLATFORM_API LONG TacitunePlatformRegistryKeysOpen() {
  HandleTable& table = Handles();
  tacitune::MutexLock guard(&table.mutex);
  return static_cast<LONG>(table.keys.size());
}
