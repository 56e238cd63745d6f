// ModuleClient: a filter module loaded the way COM loads one (the platform's
// LoadLibraryA, the entry points found by GetProcAddress) and the filter
// made the way a client makes it (the module's class object, then
// CreateInstance). The one harness of every host of the module: the tool,
// the tests that reach a module file, the fuzz targets, the benchmarks.
//
//   Result<std::unique_ptr<ModuleClient>> module = ModuleClient::Load(path);
//   if (!module) return Refuse(module.Error().message);
//   RefPtr<IBaseFilter> filter;
//   HRESULT hr = (*module)->CreateFilter(CLSID_Tacitune, &filter);
//
// The module stays loaded for the object's life; the host releases what it
// made of it first. Threads: any, as the module's own entry points allow.
#pragma once

#include <memory>
#include <string>

#include "kit/ref_ptr.h"
#include "kit/result.h"
#include "platform/platform.h"

namespace tacitune::client {

// How a refusal names a result code for a person: the tool gives the
// platform's names, a plain host the number ("0x800700C1").
using DescribeResult = std::string (*)(HRESULT hr);
std::string ResultNumber(HRESULT hr);

class ModuleClient {
 public:
  // Loads `path` (made absolute first, so a registration records a full
  // path). Refused, with the reason in words and the result code when there
  // is one (0 otherwise), when the file is missing, is not a regular file (a
  // FIFO, a directory, a device, a socket: refused without being opened),
  // cannot be loaded ("cannot load PATH: WHY (RESULT)"), or lacks one of the
  // four entry points (the first missing one is named).
  static Result<std::unique_ptr<ModuleClient>> Load(const std::string& path, DescribeResult describe = ResultNumber);
  // The same without the entry-point rule: a module that lacks some is
  // loaded, and Entries() shows which it has (a checker reports them).
  static Result<std::unique_ptr<ModuleClient>> Open(const std::string& path, DescribeResult describe = ResultNumber);

  // The module's entry points, each null where the module does not export
  // it (never after Load).
  struct EntryPoints {
    HRESULT(TT_STDCALL* get_class_object)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(TT_STDCALL* can_unload_now)() = nullptr;
    HRESULT(TT_STDCALL* register_server)() = nullptr;
    HRESULT(TT_STDCALL* unregister_server)() = nullptr;
  };
  const EntryPoints& Entries() const { return entries_; }
  ~ModuleClient();
  ModuleClient(const ModuleClient&) = delete;
  ModuleClient& operator=(const ModuleClient&) = delete;

  const std::string& Path() const { return path_; }
  // The entry points' own answers; E_NOTIMPL for one the module does not
  // export (only after Open).
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  HRESULT CanUnloadNow();
  // An object of `clsid` through the module's class object (not
  // aggregated). E_UNEXPECTED when the module answers success without an
  // object.
  HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** ppv);
  // The filter of `clsid`, as a graph makes one.
  HRESULT CreateFilter(REFCLSID clsid, RefPtr<IBaseFilter>* filter);

 private:
  ModuleClient() = default;

  HMODULE handle_ = nullptr;
  std::string path_;
  EntryPoints entries_;
};

// The filter's first pin in its own order (EnumPins), with a reference;
// VFW_E_NOT_FOUND when it shows none.
HRESULT FirstPin(IBaseFilter* filter, RefPtr<IPin>* pin);

// <directory of the running executable>/`name`.
std::string BesideExecutable(const std::string& name);
// An absolute form of `path` (relative to the current directory).
std::string AbsolutePath(const std::string& path);

}  // namespace tacitune::client
