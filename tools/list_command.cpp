// tacitune list: every filter the filter mapper knows, as a table.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/public/host.h"
#include "tools/commands.h"
#include "tools/hresult_names.h"
#include "tools/known_guids.h"
#include "tools/merit_names.h"
#include "tools/registry_reader.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

std::string TypeName(const GUID& guid) {
  const std::string name = GuidName(guid);
  return name.empty() ? GuidText(guid) : name;
}

std::string PinLine(const platform::RegisteredPin& pin) {
  std::string flags = pin.output ? "output" : "input";
  if (pin.rendered) flags += ", rendered";
  if (pin.zero) flags += ", may be absent";
  if (pin.many) flags += ", many";
  if (pin.connects_to_filter != GUID_NULL) flags += ", connects to " + TypeName(pin.connects_to_filter);
  if (!pin.connects_to_pin.empty()) flags += " pin \"" + pin.connects_to_pin + "\"";
  std::string line = "pin \"" + pin.name + "\" (" + flags + ")";
  if (pin.media_types.empty()) return line + ": any media type";
  for (size_t i = 0; i < pin.media_types.size(); ++i) {
    line +=
        (i == 0 ? ": " : ", ") + TypeName(pin.media_types[i].major_type) + " / " + TypeName(pin.media_types[i].subtype);
  }
  return line;
}

}  // namespace

int RunList(const Options& options) {
  if (options.mapper_question.asked) return RunMapperList(options.mapper_question);
  std::vector<platform::RegisteredFilter> filters;
  const LONG result = platform::ListRegisteredFilters(&filters);
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "tacitune: cannot read the filter registrations in %s: %s\n", RegistryFileForDisplay().c_str(),
                 DescribeHresult(HRESULT_FROM_WIN32(static_cast<std::uint32_t>(result))).c_str());
    return kExitFailure;
  }
  if (filters.empty()) {
    std::printf("No filters are registered (registry file: %s).\n", RegistryFileForDisplay().c_str());
    return kExitOk;
  }

  struct Row {
    std::string name, clsid, merit, module;
    std::vector<std::string> pins;
  };
  std::vector<Row> rows;
  for (const auto& filter : filters) {
    Row row;
    row.name = filter.name.empty() ? "(unnamed)" : filter.name;
    row.clsid = GuidText(filter.clsid);
    row.merit = DescribeMerit(filter.merit);
    row.module = ReadClassKeys(filter.clsid).server.value_or("(no InprocServer32 key)");
    for (const auto& pin : filter.pins) row.pins.push_back(PinLine(pin));
    rows.push_back(std::move(row));
  }
  const Row heading{"NAME", "CLASS IDENTIFIER", "MERIT", "MODULE", {}};
  size_t name_width = heading.name.size();
  size_t merit_width = heading.merit.size();
  for (const Row& row : rows) {
    name_width = std::max(name_width, row.name.size());
    merit_width = std::max(merit_width, row.merit.size());
  }
  auto print = [&](const Row& row) {
    std::printf("%-*s  %-38s  %-*s  %s\n", static_cast<int>(name_width), row.name.c_str(), row.clsid.c_str(),
                static_cast<int>(merit_width), row.merit.c_str(), row.module.c_str());
    for (const std::string& pin : row.pins) {
      std::printf("%-*s  %s\n", static_cast<int>(name_width), "", pin.c_str());
    }
  };
  print(heading);
  for (const Row& row : rows) print(row);
  std::printf("%zu filter%s registered\n", rows.size(), rows.size() == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace tacitune::host
