// Creating a filter for the host, the two ways a client can: through COM
// activation by class identifier, or from a module file's own class object;
// and letting it go again until its module may be unloaded.
#pragma once

#include <memory>
#include <string>

#include "client/module_client.h"
#include "kit/ref_ptr.h"
#include "platform/interfaces.h"

namespace tacitune::host {

struct CreatedFilter {
  RefPtr<IBaseFilter> filter;
  // The module that serves the filter, held so its DllCanUnloadNow can be
  // asked after the release.
  std::unique_ptr<client::ModuleClient> module;
  // True when COM activation loaded the module (CoFreeUnusedLibraries then
  // unloads it once it has stayed unused for the platform's delay).
  bool activated = false;
  // Where the filter came from, for messages.
  std::string origin;
};

enum class Fallback {
  kNone,
  // When the class is not registered, use the module beside the tool.
  kModuleBesideTool,
};

// Creates an object of `clsid` asking for IBaseFilter: from `module_path`
// when given, otherwise through CoCreateInstance (with the fallback, which
// it notes on standard error unless `quiet`). A registry file that cannot be
// read is an error, never a reason to fall back. On failure returns the
// HRESULT and sets `*error` to a full message.
HRESULT CreateFilter(const CLSID& clsid, const std::string& module_path, Fallback fallback, bool quiet,
                     CreatedFilter* out, std::string* error);

// Releases the filter and asks its module whether it can unload; frees the
// module. False with `*error` set when the module still reports live
// objects or locks afterwards.
bool ReleaseFilter(CreatedFilter* created, std::string* error);

}  // namespace tacitune::host
