/*
 * Loads a filter module and forwards calls to its four entry points. Load checks the file, loads
 * it and resolves each entry point before handing out an object, so the forwarding methods call
 * their pointers without testing them. The object owns the library handle and gives it up in its
 * destructor; the pointers are good only until then.
 */
#include "tools/module_library.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/file_kind.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tools/hresult_names.h"

namespace tacitune::host {

// Works on the text alone: links and ".." are left as they are. From /work, "././a.so" becomes
// "/work/a.so" and "../a.so" becomes "/work/../a.so". An empty path, or a relative one when the
// current directory cannot be read, comes back unchanged.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string base = cwd;
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  return base == "/" ? "/" + rest : base + "/" + rest;
}

std::string ModuleBesideTool() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "tacitune.so";
  // readlink adds no terminating zero, so the length it returned bounds the string.
  std::string path(exe, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return path.substr(0, slash + 1) + "tacitune.so";
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& given, std::string* error) {
  const std::string path = AbsolutePath(given);
  // Looked at without opening it: opening a FIFO waits for a writer, and
  // opening a device may act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Kept before the message is built, since the calls that build it may change errno.
    const int why = errno;
    *error =
        why == ENOENT || why == ENOTDIR ? "no module at " + path : "cannot look at " + path + ": " + std::strerror(why);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a module file: it is " + FileKindName(st.st_mode);
    return nullptr;
  }
  const HMODULE handle = LoadLibraryA(path.c_str());
  if (!handle) {
    // Taken before any other platform call can replace the last error.
    const DWORD code = GetLastError();
    std::string why = TacitunePlatformLastLoadError();
    // The loader's reason may begin with the path, which is said already.
    if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
    const std::string result = DescribeHresult(HRESULT_FROM_WIN32(code));
    *error = "cannot load " + path + ": " + (!why.empty() ? why + " (" + result + ")" : result);
    return nullptr;
  }
  // From here the object owns the handle, so the return for a missing entry point also unloads the
  // library.
  std::unique_ptr<ModuleLibrary> module(new ModuleLibrary());
  module->handle_ = handle;
  module->path_ = path;
  // Takes the function type from the field that the slot points to, so each lookup is cast to its
  // own signature.
  auto find = [&](const char* name, auto* slot) {
    // FARPROC is the platform's generic function pointer; each entry point
    // has its own signature.
    *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
    return *slot != nullptr;
  };
  // The first missing entry point is the one reported.
  const char* missing = !find("DllGetClassObject", &module->get_class_object_)      ? "DllGetClassObject"
                        : !find("DllCanUnloadNow", &module->can_unload_now_)        ? "DllCanUnloadNow"
                        : !find("DllRegisterServer", &module->register_server_)     ? "DllRegisterServer"
                        : !find("DllUnregisterServer", &module->unregister_server_) ? "DllUnregisterServer"
                                                                                    : nullptr;
  if (missing) {
    *error = path + " is not a filter module: it does not export " + missing;
    return nullptr;
  }
  return module;
}

ModuleLibrary::~ModuleLibrary() {
  if (handle_) FreeLibrary(handle_);
}

HRESULT ModuleLibrary::RegisterServer() { return register_server_(); }
HRESULT ModuleLibrary::UnregisterServer() { return unregister_server_(); }
HRESULT ModuleLibrary::CanUnloadNow() { return can_unload_now_(); }

HRESULT ModuleLibrary::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return get_class_object_(clsid, riid, ppv);
}

HRESULT ModuleLibrary::CreateInstance(REFCLSID clsid, REFIID riid, void** ppv) {
  // Past this check the result is cleared, so a failure to get the factory leaves the caller with
  // null.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // A module may report success and still give no factory; that becomes an error instead of a null
  // call.
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(nullptr, riid, ppv);
  // The factory is needed for this one call only, so its reference is dropped whether or not
  // creation succeeded.
  factory->Release();
  return hr;
}

}  // namespace tacitune::host
