// tacitune version: the version, the word size, the build type and the compiler.
#pragma once

#include <string>
#include <vector>

#include "kit/result.h"

namespace tacitune::host {

struct VersionOptions {};

Result<VersionOptions> ParseVersionOptions(const std::vector<std::string>& args);
int RunVersion(const VersionOptions& options);
std::string VersionUsage();

}  // namespace tacitune::host
