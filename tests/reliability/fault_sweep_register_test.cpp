// Fault sweep of the register path: the module's own class table registered
// into a registry of the test's own, then unregistered.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/linux/public/host.h"
#include "registration/server_registration.h"
#include "server/module_class_table.h"
#include "server/module_state.h"
#include "silence/tacitune.h"
#include "tests/reliability/fault_sweep.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/silence_client.h"

namespace tacitune::testing {
namespace {

constexpr const char* kClassKey = "CLSID\\{3285C4E8-D76C-4080-BA84-A1A91AB491FF}";
constexpr const char* kInprocKey = "CLSID\\{3285C4E8-D76C-4080-BA84-A1A91AB491FF}\\InprocServer32";

bool FilterListed() {
  std::vector<platform::RegisteredFilter> filters;
  EXPECT_EQ(platform::ListRegisteredFilters(&filters), ERROR_SUCCESS);
  return std::any_of(filters.begin(), filters.end(), [](const platform::RegisteredFilter& f) {
    return f.clsid == CLSID_Tacitune && f.name == "Tacitune" && f.merit == 0x00200000 && f.pins.size() == 1;
  });
}

// DllRegisterServer of a module file, or the linked class table's own
// registration.
HRESULT Register(BOOL registering) {
  const SelectedModule& module = SelectedModule::Current();
  return module.IsFile() ? module.Register(registering)
                         : UpdateRegistration(ModuleClassTable(), ModuleHandle(), registering);
}

HRESULT Unregister() { return Register(FALSE); }

void ExpectUnregistered() {
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(FilterListed());
}

// Both steps under every fault, failing registry calls included: an
// unregistration that answers S_OK has removed everything (DeleteKeyTree
// reports what stays), and one that failed finishes once the fault is off.
class RegisterPath final : public SweepPath {
 public:
  RegisterPath() {
    steps_ = {
        {"Register", [] { return Register(TRUE); },
         [] {
           EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, kClassKey, ""), "Tacitune");
           EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, kInprocKey, "ThreadingModel"), "Both");
           EXPECT_TRUE(FilterListed());
         }},
        {"Unregister", &Unregister, &ExpectUnregistered},
    };
  }

  std::vector<Step>& Steps() override { return steps_; }

 private:
  RegistrySandbox sandbox_;
  std::vector<Step> steps_;
};

class RegisterSweep : public ModuleSweep {};

TEST_P(RegisterSweep, EachRequestFailsInTurn) {
  SweepTally tally = SweepFaults("register", TheFault(), [] { return std::make_unique<RegisterPath>(); });
  EXPECT_EQ(tally.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, RegisterSweep, EachFaultAndModule(), SweepParamName);

}  // namespace
}  // namespace tacitune::testing
