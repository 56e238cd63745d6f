// What list and inspect show of a filter, gathered once so both name things
// the same way: each pin by its own name (QueryPinInfo) and by the name its
// registration gives it, each labelled; and the same JSON objects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "platform/interfaces.h"
#include "platform/linux/public/host.h"
#include "tools/json_text.h"

namespace tacitune::host {

struct MediaTypeCopy {
  GUID major_type{};
  GUID subtype{};
  GUID format_type{};
  bool fixed_size = false;
  bool temporal_compression = false;
  ULONG sample_size = 0;
  std::vector<BYTE> format;
};

struct LivePin {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<PIN_DIRECTION> direction;
  std::vector<std::string> interfaces;
  bool connected = false;
  std::vector<MediaTypeCopy> media_types;
  std::string enum_error;  // why its media types could not be listed
};

// The interfaces of `object` among those the tool probes, by name.
std::vector<std::string> AnsweredInterfaces(IUnknown* object);
// The filter's pins as it enumerates them; a failure when it cannot.
Result<std::vector<LivePin>> ReadPins(IBaseFilter* filter);

// For each live pin, the index of its registered pin, or -1: a pin whose
// own name is registered takes that entry; the others take the remaining
// entries of their direction in order.
std::vector<int> MatchRegisteredPins(const std::vector<LivePin>& live,
                                     const std::vector<platform::RegisteredPin>& registered);

// The registration of `clsid` among the filter mapper's entries.
std::optional<platform::RegisteredFilter> FindRegistration(const GUID& clsid);

// {"guid": "{...}", "name": "MEDIATYPE_Audio"} (name null when unknown).
Json GuidJson(const GUID& guid);
Json MediaTypeJson(const MediaTypeCopy& type);
Json RegisteredMediaTypeJson(const platform::RegisteredMediaType& type);
// "name", "registered_name", "id", "direction", "media_types" of one pin;
// either side may be absent.
Json PinJson(const LivePin* live, const platform::RegisteredPin* registered);
// 'named "X", registered "Y"' for the text views.
std::string PinNames(const LivePin* live, const platform::RegisteredPin* registered);

}  // namespace tacitune::host
