// tacitune list: every filter the filter mapper knows, as a table or as
// JSON; or, with a question, the filters the mapper finds for it.
#pragma once

#include <string>
#include <vector>

#include "kit/result.h"
#include "tools/command_line.h"
#include "tools/mapper_list.h"

namespace tacitune::host {

struct ListOptions {
  bool json = false;
  // With --type, --min-merit or a filter: the question put to the mapper.
  MapperQuestion question;
};

inline constexpr OptionRule kListOptions[] = {
    {"--json", 0, false, nullptr},
    {"--type", 0, true, "wants MAJOR/SUBTYPE, for example MEDIATYPE_Audio/MEDIASUBTYPE_PCM"},
    {"--min-merit", 0, true, "wants a number or a MERIT_ name"},
};

Result<ListOptions> ParseListOptions(const std::vector<std::string>& args);
int RunList(const ListOptions& options);
std::string ListUsage();

}  // namespace tacitune::host
