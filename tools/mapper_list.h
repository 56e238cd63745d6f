// tacitune list with a question: the filters that the platform's filter
// mapper finds for an output pin of a media type, at a minimum merit, and
// optionally only one filter by name or class identifier. Answered through
// IFilterMapper2::EnumMatchingFilters and each moniker's property bag, as a
// graph-building client asks, not by reading the registry file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace tacitune::host {

struct MapperQuestion {
  bool asked = false;  // any option or argument given
  // An output pin's (major type, subtype); GUID_NULL matches any.
  std::optional<std::pair<GUID, GUID>> output_type;
  DWORD minimum_merit = 0;
  std::string filter;  // a friendly name or a class identifier; empty for all
};

// Reads `list`'s arguments: --type MAJOR/SUBTYPE (each a platform name such
// as MEDIATYPE_Audio, a class identifier, or * for any), --min-merit (a
// number or a MERIT_ name) and at most one NAME or CLSID. The error message,
// or nothing.
std::optional<std::string> ParseMapperQuestion(const std::vector<std::string>& args, MapperQuestion* question);

int RunMapperList(const MapperQuestion& question);

}  // namespace tacitune::host
