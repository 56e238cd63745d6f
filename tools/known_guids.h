// Names of the identifiers the host shows: interfaces, media types, subtypes
// and format types, and the classes it knows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tacitune::host {

struct NamedGuid {
  const GUID* guid;
  const char* name;
};

// The platform name of a known identifier ("MEDIATYPE_Audio"), or empty.
std::string GuidName(const GUID& guid);
// "MEDIATYPE_Audio {73647561-0000-0010-8000-00AA00389B71}", or just the
// braced text for an unknown identifier.
std::string DescribeGuid(const GUID& guid);

// The identifier of a known media type, subtype, format type or class by
// its platform name ("MEDIASUBTYPE_PCM"), or nothing.
std::optional<GUID> GuidByName(std::string_view name);

// The platform names of the known identifiers that start with `prefix`
// ("MEDIATYPE_"), in the table's order.
std::vector<std::string> KnownNames(std::string_view prefix);
// GuidByName without regard to the case of ASCII letters.
std::optional<GUID> GuidByNameAnyCase(std::string_view name);

// The interfaces that `inspect` asks an object for, in display order.
std::span<const NamedGuid> ProbedInterfaces();

}  // namespace tacitune::host
