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

#include "kit/result.h"
#include "platform/types.h"
#include "tools/json_text.h"

namespace tacitune::host {

struct MapperQuestion {
  bool asked = false;  // any option or argument given
  // An output pin's (major type, subtype); GUID_NULL matches any.
  std::optional<std::pair<GUID, GUID>> output_type;
  DWORD minimum_merit = 0;
  std::string filter;  // a friendly name or a class identifier; empty for all
};

// `list --type`'s MAJOR/SUBTYPE: each half a platform name such as
// MEDIATYPE_Audio in any case, a class identifier, or * for any. A failure
// says that the slash is missing ("wants MAJOR/SUBTYPE, ...") or which half
// is unknown.
Result<std::pair<GUID, GUID>> ParseOutputType(const std::string& text);

// What a moniker's property bag says about a filter the mapper found.
struct MapperMatch {
  std::string name;
  std::string clsid_text;
  std::optional<GUID> clsid;
  std::optional<DWORD> merit;
};

// The filters the mapper finds, highest merit first; a failure when the
// mapper fails or when the question names a filter and none matches.
Result<std::vector<MapperMatch>> AskMapper(const MapperQuestion& question);

// The question as JSON's "question" object of list --json.
Json QuestionJson(const MapperQuestion& question);

// Exit status 1 when the question names a filter and none matches.
int RunMapperList(const MapperQuestion& question);

}  // namespace tacitune::host
