// The module under check, loaded the way COM loads one (LoadLibraryA), with
// each entry point looked up on its own: a missing one is a finding of the
// module group, not a reason to refuse the module.
#pragma once

#include <memory>
#include <string>

#include "kit/result.h"
#include "platform/interfaces.h"

namespace tacitune::host::check {

class ModuleUnderTest {
 public:
  using GetClassObjectFunction = HRESULT(TT_STDCALL*)(REFCLSID, REFIID, void**);
  using NoArgumentFunction = HRESULT(TT_STDCALL*)();

  // Refuses a path that is not a regular file without opening it.
  static Result<std::unique_ptr<ModuleUnderTest>> Load(const std::string& path);
  ~ModuleUnderTest();
  ModuleUnderTest(const ModuleUnderTest&) = delete;
  ModuleUnderTest& operator=(const ModuleUnderTest&) = delete;

  // Null where the module does not export the function.
  GetClassObjectFunction get_class_object = nullptr;
  NoArgumentFunction can_unload_now = nullptr;
  NoArgumentFunction register_server = nullptr;
  NoArgumentFunction unregister_server = nullptr;

  const std::string& Path() const { return path_; }

 private:
  ModuleUnderTest() = default;
  HMODULE handle_ = nullptr;
  std::string path_;
};

}  // namespace tacitune::host::check
