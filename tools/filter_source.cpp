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

Result<CreatedFilter> CreateFromModule(const CLSID& clsid, const std::string& path) {
  Result<std::unique_ptr<client::ModuleClient>> module = LoadModuleFile(path);
  if (!module) return Failure{CO_E_DLLNOTFOUND, module.TakeError().message};
  CreatedFilter created;
  const HRESULT hr = (*module)->CreateInstance(clsid, IID_IBaseFilter, created.filter.PutVoid());
  if (FAILED(hr)) {
    return Failure{hr, "cannot create " + GuidText(clsid) + " from " + (*module)->Path() + ": " + DescribeHresult(hr)};
  }
  created.origin = (*module)->Path();
  created.module = module.Take();
  created.activated = false;
  return created;
}

// Through COM activation, as a client creates it.
Result<CreatedFilter> Activate(const CLSID& clsid, HRESULT* hr) {
  CreatedFilter created;
  *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, created.filter.PutVoid());
  if (FAILED(*hr)) return Failure{*hr, {}};
  created.activated = true;
  const ClassKeys keys = ReadClassKeys(clsid);
  created.origin = keys.server.value_or("(registered class)");
  // A second load of the registered path shares the activation's load;
  // it lets the host ask the module itself whether everything was
  // released.
  if (keys.server) {
    if (Result<std::unique_ptr<client::ModuleClient>> module = LoadModuleFile(*keys.server))
      created.module = module.Take();
  }
  return created;
}

// What to say when activation failed with `hr`: the registry file, a
// registration of the other word size, a module that is gone.
Failure ActivationFailure(const CLSID& clsid, HRESULT hr, const std::string& other_view) {
  if (hr == REGDB_E_CLASSNOTREG) {
    return Failure{hr, (other_view.empty() ? "class " + GuidText(clsid) + " is not registered" : other_view) + ": " +
                           DescribeHresult(hr)};
  }
  const ClassKeys keys = ReadClassKeys(clsid);
  if (hr == CO_E_DLLNOTFOUND && keys.server && ::access(keys.server->c_str(), F_OK) != 0) {
    return Failure{hr, "class " + GuidText(clsid) + " is registered to " + *keys.server + ", which does not exist (" +
                           DescribeHresult(hr) + "); remove the registration with 'tacitune unregister', register " +
                           "the module from where it is now, or name the module file (render --module PATH, " +
                           "inspect PATH)"};
  }
  return Failure{hr, "cannot create " + GuidText(clsid) + (keys.server ? " from " + *keys.server : std::string()) +
                         ": " + DescribeHresult(hr)};
}

}  // namespace

Result<std::unique_ptr<client::ModuleClient>> LoadModuleFile(const std::string& path) {
  return client::ModuleClient::Load(path, DescribeHresult);
}

Result<CreatedFilter> CreateFilter(const CLSID& clsid, const std::string& module_path, Fallback fallback, bool quiet) {
  if (!module_path.empty()) return CreateFromModule(clsid, module_path);
  HRESULT hr = S_OK;
  if (Result<CreatedFilter> activated = Activate(clsid, &hr)) return activated;
  if (hr == REGDB_E_CLASSNOTREG) {
    if (Result<void> usable = CheckRegistryFile(); !usable) {
      return Failure{hr, "cannot look up class " + GuidText(clsid) + ": " + usable.Error().message};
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
    return CreateFromModule(clsid, beside);
  }
  return ActivationFailure(clsid, hr, other_view);
}

Result<void> ReleaseFilter(CreatedFilter* created) {
  created->filter.Reset();
  Result<void> released = Success();
  if (created->module) {
    const HRESULT hr = created->module->CanUnloadNow();
    if (hr != S_OK) {
      released = Failure{hr, created->module->Path() + " still has live objects or locks after every release " +
                                 "(DllCanUnloadNow: " + DescribeHresult(hr) + ")"};
    }
    created->module.reset();
  }
  if (created->activated) CoFreeUnusedLibraries();
  return released;
}

}  // namespace tacitune::host
