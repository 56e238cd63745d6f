// Each server path is loaded once per process and kept in `servers`. An
// activation marks its server busy while it is inside the module, so that
// CoFreeUnusedLibraries on another thread never unloads code that is
// running; once an object exists, the module's own DllCanUnloadNow keeps
// it loaded.
//
// DllCanUnloadNow's S_OK does not mean that no thread runs the module's
// code: the thread that released the last object lowered the module's
// count and is still on its way out (the rest of Release, operator delete).
// So a server is freed only once it has stayed unused for a delay, as
// Windows does it: the first call that finds it idle (no activation inside,
// DllCanUnloadNow S_OK) notes the time, and a later call that still finds
// it idle after the delay frees it. An activation, or an answer other than
// S_OK, in between drops the note.
//
// Locks: the server list's mutex is a leaf; loading and unloading (the
// loader lock) happen outside it. No module code runs under it except
// DllCanUnloadNow, which must not call back into COM.
#include "platform/linux/com/inproc_activation.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <list>
#include <new>
#include <optional>
#include <string>

#include "kit/mutex.h"
#include "kit/out_of_memory.h"

namespace tacitune::platform {
namespace {

using GetClassObjectFunction = HRESULT(TT_STDCALL*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT(TT_STDCALL*)();

struct Server {
  std::string path;
  HMODULE module = nullptr;
  GetClassObjectFunction get_class_object = nullptr;
  CanUnloadNowFunction can_unload_now = nullptr;  // null: never unloaded
  int busy = 0;                                   // activations inside the module
  // When a call of CoFreeUnusedLibraries(Ex) first found it idle; empty
  // while it is not a candidate for unloading.
  std::optional<std::chrono::steady_clock::time_point> idle_since;
};

// An export's real type; the detour through void (*)() is the generic
// function pointer that the compiler lets be cast to any other.
template <typename Function>
Function ExportAs(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

Mutex& ServersMutex() {
  static auto* mutex = new Mutex;  // never destroyed
  return *mutex;
}

std::list<Server>& Servers() TT_REQUIRES(ServersMutex()) {
  static auto* servers = new std::list<Server>;
  return *servers;
}

Server* FindServer(const std::string& path) TT_REQUIRES(ServersMutex()) {
  for (Server& server : Servers()) {
    if (server.path == path) return &server;
  }
  return nullptr;
}

// REG_EXPAND_SZ text with each %NAME% replaced by that environment
// variable's value, as ExpandEnvironmentStrings does: an undefined name
// stays as it is, %s included, and so does a lone '%'.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, at, open - at);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
    } else {
      out.append(text, open, close - open + 1);
    }
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// The default value of the class's InprocServer32 key, expanded when it is
// REG_EXPAND_SZ, or "" if there is none.
std::string ServerPath(REFCLSID clsid) {
  WCHAR wide_clsid[39];
  if (StringFromGUID2(clsid, wide_clsid, 39) != 39) return {};
  std::string key_path = "CLSID\\";
  for (int i = 0; i < 38; ++i) key_path += static_cast<char>(wide_clsid[i]);  // the braced form is ASCII
  key_path += "\\InprocServer32";

  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::string path;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    path.resize(size);
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path.data()), &size) == ERROR_SUCCESS) {
      path.resize(std::min<std::size_t>(size, path.size()));
      // The stored string carries its terminator.
      while (!path.empty() && path.back() == '\0') path.pop_back();
      if (type == REG_EXPAND_SZ) path = ExpandEnvironment(path);
    } else {
      path.clear();
    }
  }
  RegCloseKey(key);
  return path;
}

// The server for `path`, loaded if need be and marked busy; or the failure.
HRESULT AcquireServer(const std::string& path, Server** acquired) {
  {
    MutexLock lock(&ServersMutex());
    if (Server* server = FindServer(path)) {
      ++server->busy;
      server->idle_since.reset();  // used again: no longer a candidate
      *acquired = server;
      return S_OK;
    }
  }
  // Loading runs the module's constructors; that happens outside the lock.
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  auto get_class_object = ExportAs<GetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (get_class_object == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto can_unload_now = ExportAs<CanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));

  bool keep = false;
  HRESULT hr = S_OK;
  {
    MutexLock lock(&ServersMutex());
    if (Server* server = FindServer(path)) {
      // Another thread loaded it meanwhile; keep its load, drop ours.
      ++server->busy;
      server->idle_since.reset();
      *acquired = server;
    } else {
      try {
        Servers().push_back(Server{path, module, get_class_object, can_unload_now, 1, std::nullopt});
        *acquired = &Servers().back();
        keep = true;
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
    }
  }
  if (!keep) FreeLibrary(module);
  return hr;
}

void ReleaseServer(Server* server) {
  MutexLock lock(&ServersMutex());
  --server->busy;
}

}  // namespace

HRESULT ActivateInprocServer(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) {
  *ppv = nullptr;
  return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
    const std::string path = ServerPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    Server* server = nullptr;
    if (HRESULT hr = AcquireServer(path, &server); FAILED(hr)) return hr;

    IClassFactory* factory = nullptr;
    HRESULT hr = server->get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr) && factory == nullptr) hr = CO_E_ERRORINDLL;
    if (SUCCEEDED(hr)) {
      hr = factory->CreateInstance(outer, riid, ppv);
      factory->Release();
    }
    if (FAILED(hr)) *ppv = nullptr;
    ReleaseServer(server);
    return hr;
  });
}

void FreeUnusedInprocServers(DWORD unload_delay) {
  const std::chrono::milliseconds delay(unload_delay == INFINITE ? kDefaultUnloadDelay : unload_delay);
  const auto now = std::chrono::steady_clock::now();
  std::list<Server> unused;
  {
    MutexLock lock(&ServersMutex());
    auto& servers = Servers();
    for (auto it = servers.begin(); it != servers.end();) {
      auto next = std::next(it);
      if (it->busy == 0 && it->can_unload_now != nullptr && it->can_unload_now() == S_OK) {
        if (!it->idle_since) it->idle_since = now;
        if (now - *it->idle_since >= delay) unused.splice(unused.end(), servers, it);
      } else {
        it->idle_since.reset();
      }
      it = next;
    }
  }
  // Unloading runs the module's destructors; that happens outside the lock.
  for (const Server& server : unused) FreeLibrary(server.module);
}

}  // namespace tacitune::platform

TT_PLATFORM_API void TT_STDCALL CoFreeUnusedLibraries() { tacitune::platform::FreeUnusedInprocServers(INFINITE); }

// dwReserved must be 0 and means nothing.
TT_PLATFORM_API void TT_STDCALL CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD) {
  tacitune::platform::FreeUnusedInprocServers(dwUnloadDelay);
}
