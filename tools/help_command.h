// tacitune help [COMMAND | types]: the overview, a command's usage, or the
// media type names.
#pragma once

#include <string>
#include <vector>

#include "kit/result.h"

namespace tacitune::host {

struct HelpOptions {
  // The command whose usage is asked for, "types", or empty for the overview.
  std::string topic;
};

Result<HelpOptions> ParseHelpOptions(const std::vector<std::string>& args);
int RunHelp(const HelpOptions& options);
std::string HelpUsage();

// A help topic that is not a command: "types", the media type names.
bool IsHelpTopic(const std::string& name);
// `tacitune help` (empty topic), `tacitune help COMMAND` or `help types`.
std::string UsageText(const std::string& topic = "");

}  // namespace tacitune::host
