/*
 * Obtains a filter from a named module file, from COM activation or from the module beside the
 * tool, and later lets it go. CreateFilter picks the route, and both module routes end in
 * CreateFromModule. Each route fills a CreatedFilter, whose module client lets ReleaseFilter ask
 * after the release whether objects remain. A failure comes back as an HRESULT with a message that
 * names the class or module concerned.
 */
#include "tools/filter_source.h"

#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "tools/hresult_names.h"
#include "tools/registry_reader.h"
#include "tools/silence_client.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

HRESULT CreateFromModule(const CLSID& clsid, const std::string& path, CreatedFilter* out, std::string* error) {
  auto loaded = client::ModuleClient::Load(path, DescribeHresult);
  if (!loaded) {
    *error = loaded.Error().message;
    return CO_E_DLLNOTFOUND;
  }
  // Owned locally until the object exists, so a failed creation frees the client on return and
  // leaves out->module untouched.
  std::unique_ptr<client::ModuleClient> module = loaded.Take();
  const HRESULT hr = module->CreateInstance(clsid, IID_IBaseFilter, out->filter.PutVoid());
  if (FAILED(hr)) {
    *error = "cannot create " + GuidText(clsid) + " from " + module->Path() + ": " + DescribeHresult(hr);
    return hr;
  }
  // The path is read before the move, which leaves `module` null.
  out->origin = module->Path();
  out->module = std::move(module);
  out->activated = false;
  return S_OK;
}

}  // namespace

HRESULT CreateFilter(const CLSID& clsid, const std::string& module_path, Fallback fallback, bool quiet,
                     CreatedFilter* out, std::string* error) {
  // A given path bypasses the registration altogether, and `fallback` plays no part.
  if (!module_path.empty()) return CreateFromModule(clsid, module_path, out, error);
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->filter.PutVoid());
  if (SUCCEEDED(hr)) {
    out->activated = true;
    const ClassKeys keys = ReadClassKeys(clsid);
    out->origin = keys.server.value_or("(registered class)");
    // A second load of the registered path shares the activation's load;
    // it lets the host ask the module itself whether everything was
    // released.
    if (keys.server) {
      auto loaded = client::ModuleClient::Load(*keys.server, DescribeHresult);
      // A failed second load is not an error, since the filter already works; the module stays
      // null and ReleaseFilter skips its question.
      if (loaded) out->module = loaded.Take();
    }
    return hr;
  }
  if (hr == REGDB_E_CLASSNOTREG) {
    // Asked before the fallback, because an unreadable registry also ends in "class not
    // registered" and must not lead to another module being used.
    if (const std::string problem = RegistryProblem(); !problem.empty()) {
      *error = "cannot look up class " + GuidText(clsid) + ": " + problem;
      return hr;
    }
  }
  // A registration of the other word size is one this process cannot use:
  // said as such, not as no registration at all.
  const std::string other_view = hr == REGDB_E_CLASSNOTREG ? OtherViewOnly(clsid) : std::string();
  if (hr == REGDB_E_CLASSNOTREG && fallback == Fallback::kModuleBesideTool) {
    const std::string beside = ModuleBesideTool();
    if (!quiet) {
      const std::string why = other_view.empty() ? "class " + GuidText(clsid) + " is not registered" : other_view;
      PrintText(stderr, "tacitune: %s; using the module beside the tool, %s\n", why.c_str(), beside.c_str());
    }
    return CreateFromModule(clsid, beside, out, error);
  }
  if (hr == REGDB_E_CLASSNOTREG) {
    *error = (other_view.empty() ? "class " + GuidText(clsid) + " is not registered" : other_view) + ": " +
             DescribeHresult(hr);
    return hr;
  }
  const ClassKeys keys = ReadClassKeys(clsid);
  // The file check separates a registration whose file is gone from a file that exists but would
  // not load; the latter gets the general message below.
  if (hr == CO_E_DLLNOTFOUND && keys.server && ::access(keys.server->c_str(), F_OK) != 0) {
    *error = "class " + GuidText(clsid) + " is registered to " + *keys.server + ", which does not exist (" +
             DescribeHresult(hr) + "); remove the registration with 'tacitune unregister', register the module " +
             "from where it is now, or name the module file (render --module PATH, inspect PATH)";
    return hr;
  }
  *error = "cannot create " + GuidText(clsid) + (keys.server ? " from " + *keys.server : std::string()) + ": " +
           DescribeHresult(hr);
  return hr;
}

bool ReleaseFilter(CreatedFilter* created, std::string* error) {
  // The filter goes first: its own reference would otherwise make the module report a live object.
  created->filter.Reset();
  bool ok = true;
  if (created->module) {
    const HRESULT hr = created->module->CanUnloadNow();
    // Compared with S_OK because S_FALSE, the answer for "still in use", also passes SUCCEEDED.
    if (hr != S_OK) {
      *error = created->module->Path() +
               " still has live objects or locks after every release (DllCanUnloadNow: " + DescribeHresult(hr) + ")";
      ok = false;
    }
    // The client is dropped whatever the answer, after the message has taken its path.
    created->module.reset();
  }
  if (created->activated) CoFreeUnusedLibraries();
  return ok;
}

}  // namespace tacitune::host
