// A filter module loaded by the host the way COM loads one: through the
// platform's LoadLibraryA, with its entry points found by GetProcAddress.
#pragma once

#include <memory>
#include <string>

#include "platform/interfaces.h"

namespace tacitune::host {

class ModuleLibrary {
 public:
  // Loads `path` (made absolute first, so a registration records a full
  // path). Null with `*error` set when the file is missing, is not a
  // regular file (a FIFO, a directory, a device, a socket: refused without
  // being opened), cannot be loaded, or lacks an entry point.
  static std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::string* error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const std::string& Path() const { return path_; }
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  HRESULT CanUnloadNow();
  // Creates an object of `clsid` through the module's class object.
  HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** ppv);

 private:
  ModuleLibrary() = default;
  HMODULE handle_ = nullptr;
  std::string path_;
  HRESULT(TT_STDCALL* get_class_object_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(TT_STDCALL* can_unload_now_)() = nullptr;
  HRESULT(TT_STDCALL* register_server_)() = nullptr;
  HRESULT(TT_STDCALL* unregister_server_)() = nullptr;
};

// <directory of the running tool>/tacitune.so
std::string ModuleBesideTool();
// An absolute form of `path` (relative to the current directory).
std::string AbsolutePath(const std::string& path);

}  // namespace tacitune::host
