// tacitune register / unregister [MODULE]: a module's own registration
// entry points, called as regsvr32 calls them.
#pragma once

#include <string>
#include <vector>

#include "kit/result.h"

namespace tacitune::host {

struct RegistrationOptions {
  bool do_register = true;  // register; false for unregister
  // The module file; empty for the module beside the tool.
  std::string module;
};

// Both commands: args[0] says which.
Result<RegistrationOptions> ParseRegistrationOptions(const std::vector<std::string>& args);
int RunRegistration(const RegistrationOptions& options);
std::string RegisterUsage();
std::string UnregisterUsage();

}  // namespace tacitune::host
