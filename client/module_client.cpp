/*
 * Loads a COM module from a file and makes objects through its class factory. Open checks the
 * path, loads the library and looks up four entry points; Load runs Open, then refuses a module
 * that lacks one of them. The other calls go through the stored pointers, which are valid only
 * while the ModuleClient exists, since its destructor unloads the library. CreateFilter goes
 * through CreateInstance, and that through GetClassObject.
 */
#include "client/module_client.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "kit/file_kind.h"
#include "platform/linux/public/test_hooks.h"

namespace tacitune::client {

std::string ResultNumber(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// With a current directory of /srv, "././m.so" and "m.so" both become /srv/m.so; in the root
// directory the result is /m.so, not //m.so. Only a leading "./" is dropped, so "../" stays. An
// empty path comes back as given, as does a relative one when getcwd fails.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string base = cwd;
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  return base == "/" ? "/" + rest : base + "/" + rest;
}

std::string BesideExecutable(const std::string& name) {
  char exe[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return name;
  std::string path(exe, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  // For /opt/app/tool the last slash is at index 8, so nine characters, /opt/app/, go before the
  // name.
  return path.substr(0, slash + 1) + name;
}

Result<std::unique_ptr<ModuleClient>> ModuleClient::Open(const std::string& given, DescribeResult describe) {
  const std::string path = AbsolutePath(given);
  // Looked at without opening it: opening a FIFO waits for a writer, and
  // opening a device may act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because building the message may change errno.
    const int why = errno;
    return Failure{0, why == ENOENT || why == ENOTDIR ? "no module at " + path
                                                      : "cannot look at " + path + ": " + std::strerror(why)};
  }
  if (!S_ISREG(st.st_mode)) return Failure{0, path + " is not a module file: it is " + FileKindName(st.st_mode)};
  const HMODULE handle = LoadLibraryA(path.c_str());
  if (!handle) {
    // Read before any other platform call, which could replace the last error.
    const HRESULT code = HRESULT_FROM_WIN32(GetLastError());
    std::string why = TacitunePlatformLastLoadError();
    // The loader's reason may begin with the path, which is said already.
    if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
    const std::string result = describe(code);
    return Failure{code, "cannot load " + path + ": " + (!why.empty() ? why + " (" + result + ")" : result)};
  }
  // The constructor is private, so make_unique cannot be used. Once handle_ is set, every later
  // exit that drops the object, such as a refusal in Load, also unloads the library.
  std::unique_ptr<ModuleClient> module(new ModuleClient());
  module->handle_ = handle;
  module->path_ = path;
  // Takes the function type from the slot passed in; a name that is not found leaves the slot
  // null.
  auto find = [&](const char* name, auto* slot) {
    // FARPROC is the platform's generic function pointer; each entry point
    // has its own signature.
    *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
  };
  EntryPoints& entries = module->entries_;
  find("DllGetClassObject", &entries.get_class_object);
  find("DllCanUnloadNow", &entries.can_unload_now);
  find("DllRegisterServer", &entries.register_server);
  find("DllUnregisterServer", &entries.unregister_server);
  return module;
}

Result<std::unique_ptr<ModuleClient>> ModuleClient::Load(const std::string& given, DescribeResult describe) {
  Result<std::unique_ptr<ModuleClient>> module = Open(given, describe);
  if (!module) return module;
  const EntryPoints& entries = (*module)->Entries();
  // The first missing entry point is the one reported.
  const char* missing = !entries.get_class_object    ? "DllGetClassObject"
                        : !entries.can_unload_now    ? "DllCanUnloadNow"
                        : !entries.register_server   ? "DllRegisterServer"
                        : !entries.unregister_server ? "DllUnregisterServer"
                                                     : nullptr;
  // The message copies the path before the return destroys `module` and unloads the library.
  if (missing) return Failure{0, (*module)->Path() + " is not a filter module: it does not export " + missing};
  return module;
}

ModuleClient::~ModuleClient() {
  if (handle_) FreeLibrary(handle_);
}

HRESULT ModuleClient::RegisterServer() { return entries_.register_server ? entries_.register_server() : E_NOTIMPL; }
HRESULT ModuleClient::UnregisterServer() {
  return entries_.unregister_server ? entries_.unregister_server() : E_NOTIMPL;
}
HRESULT ModuleClient::CanUnloadNow() { return entries_.can_unload_now ? entries_.can_unload_now() : E_NOTIMPL; }

HRESULT ModuleClient::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!entries_.get_class_object) return E_NOTIMPL;
  return entries_.get_class_object(clsid, riid, ppv);
}

HRESULT ModuleClient::CreateInstance(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Counted here rather than through RefPtr: the class object may be a
  // Windows module's, whose calls stay in this library's code, which is
  // built without the sanitizers' type check that such objects break.
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(nullptr, riid, ppv);
  // The new object holds its own reference, so the factory is released whether or not the call
  // succeeded.
  factory->Release();
  if (SUCCEEDED(hr) && !*ppv) return E_UNEXPECTED;
  return hr;
}

HRESULT ModuleClient::CreateFilter(REFCLSID clsid, RefPtr<IBaseFilter>* filter) {
  if (!filter) return E_POINTER;
  return CreateInstance(clsid, IID_IBaseFilter, filter->PutVoid());
}

HRESULT FirstPin(IBaseFilter* filter, RefPtr<IPin>* pin) {
  if (!filter || !pin) return E_POINTER;
  pin->Reset();
  RefPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Put());
  if (FAILED(hr)) return hr;
  if (!pins) return E_UNEXPECTED;
  ULONG fetched = 0;
  hr = pins->Next(1, pin->Put(), &fetched);
  // S_FALSE is not a failure to FAILED, so an empty enumeration (S_FALSE, fetched 0) is caught
  // here and becomes VFW_E_NOT_FOUND, while a real failure code is passed on. The reset keeps a
  // pin from going out with an error.
  if (hr != S_OK || fetched != 1 || !*pin) {
    pin->Reset();
    return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
  }
  return S_OK;
}

}  // namespace tacitune::client
