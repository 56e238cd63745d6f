// tacitune inspect [CLSID | MODULE | NAME]: what a graph sees of a filter.
#pragma once

#include <string>
#include <vector>

#include "kit/result.h"
#include "tools/command_line.h"

namespace tacitune::host {

struct InspectOptions {
  bool json = false;
  // A class identifier, a module file or a registered filter's name; empty
  // for the Tacitune class.
  std::string target;
};

inline constexpr OptionRule kInspectOptions[] = {{"--json", 0, false, nullptr}};

Result<InspectOptions> ParseInspectOptions(const std::vector<std::string>& args);
int RunInspect(const InspectOptions& options);
std::string InspectUsage();

}  // namespace tacitune::host
