/*
 * Reads a live filter's pins through COM into plain values and turns those values, together with
 * registration entries, into JSON and text. ReadPins walks the pin enumerator and has ReadPin fill
 * one LivePin per pin, which keeps copies only and holds no COM reference or task memory.
 * MatchRegisteredPins pairs the result with registered pins by index, and PinJson and PinNames
 * each take one such pair, where either side may be null. A name, id or direction that a pin fails
 * to give stays empty in its LivePin, so one refused query does not lose the rest of the pin.
 */
#include "tools/filter_description.h"

#include <algorithm>
#include <cstring>

#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tools/hresult_names.h"
#include "tools/known_guids.h"
#include "tools/media_type_text.h"
#include "tools/merit_names.h"
#include "tools/text.h"

namespace tacitune::host {

std::vector<std::string> AnsweredInterfaces(IUnknown* object) {
  std::vector<std::string> names;
  for (const NamedGuid& entry : ProbedInterfaces()) {
    IUnknown* answer = nullptr;
    // Success with a null pointer does not count as an answer. Only the fact of the answer matters
    // here, so the reference it brought is released at once.
    if (SUCCEEDED(object->QueryInterface(*entry.guid, reinterpret_cast<void**>(&answer))) && answer) {
      answer->Release();
      std::string name = entry.name;
      // "IID_IPin" is listed as "IPin"; a name without the prefix stays as it is.
      if (name.rfind("IID_", 0) == 0) name.erase(0, 4);
      names.push_back(name);
    }
  }
  return names;
}

namespace {

MediaTypeCopy CopyOf(const AM_MEDIA_TYPE& type) {
  MediaTypeCopy copy;
  copy.major_type = type.majortype;
  copy.subtype = type.subtype;
  copy.format_type = type.formattype;
  copy.fixed_size = type.bFixedSizeSamples;
  copy.temporal_compression = type.bTemporalCompression;
  copy.sample_size = type.lSampleSize;
  // The bytes are copied, not the pointer, because ReadMediaTypes discards the source structure
  // straight after this call. A null pointer or a zero size gives an empty format.
  if (type.pbFormat && type.cbFormat > 0) copy.format.assign(type.pbFormat, type.pbFormat + type.cbFormat);
  return copy;
}

// The media types the pin offers, copied out of task memory.
Result<std::vector<MediaTypeCopy>> ReadMediaTypes(IPin* pin) {
  RefPtr<IEnumMediaTypes> types;
  const HRESULT hr = pin->EnumMediaTypes(types.Put());
  if (FAILED(hr) || !types) return Failure{hr, DescribeHresult(hr)};
  std::vector<MediaTypeCopy> copies;
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    // Anything but S_OK with exactly one type ends the list, so an error midway returns the types
    // gathered so far; only a failing EnumMediaTypes makes the whole read a failure.
    if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || !type) break;
    copies.push_back(CopyOf(*type));
    DiscardTaskType(type);
  }
  return copies;
}

LivePin ReadPin(IPin* pin) {
  LivePin live;
  PIN_INFO info{};
  if (SUCCEEDED(pin->QueryPinInfo(&info))) {
    // QueryPinInfo hands out a counted reference to the owning filter. Kept, it would stop the
    // filter from ever reaching zero and its module from unloading.
    if (info.pFilter) info.pFilter->Release();
    live.name = Narrow(info.achName);
  }
  LPWSTR id = nullptr;
  if (SUCCEEDED(pin->QueryId(&id)) && id) live.id = Narrow(id);
  // The string belongs to the caller and is freed once Narrow has read it. CoTaskMemFree accepts
  // null, so a failed QueryId needs no branch of its own.
  CoTaskMemFree(id);
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (SUCCEEDED(pin->QueryDirection(&direction))) live.direction = direction;
  live.interfaces = AnsweredInterfaces(pin);
  RefPtr<IPin> peer;
  // Only success matters: the peer is held by a RefPtr just so that its reference is dropped on
  // return.
  live.connected = SUCCEEDED(pin->ConnectedTo(peer.Put()));
  if (Result<std::vector<MediaTypeCopy>> types = ReadMediaTypes(pin)) {
    live.media_types = types.Take();
  } else {
    // A failure here is kept as text beside an empty type list, and the pin is still reported.
    live.enum_error = types.Error().message;
  }
  return live;
}

const char* DirectionName(PIN_DIRECTION direction) { return direction == PINDIR_OUTPUT ? "output" : "input"; }

}  // namespace

Result<std::vector<LivePin>> ReadPins(IBaseFilter* filter) {
  std::vector<LivePin> pins;
  RefPtr<IEnumPins> pins_enum;
  const HRESULT hr = filter->EnumPins(pins_enum.Put());
  if (FAILED(hr) || !pins_enum) return Failure{hr, "cannot enumerate the pins: " + DescribeHresult(hr)};
  for (;;) {
    // Declared inside the loop so that each pin's reference is released before the next one is
    // fetched.
    RefPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins_enum->Next(1, pin.Put(), &fetched) != S_OK || fetched != 1 || !pin) break;
    pins.push_back(ReadPin(pin.Get()));
  }
  return pins;
}

// Names are settled for all pins before any is matched by direction, so an early pin cannot take
// an entry that a later pin names. With live outputs "A" and "Out" and registered outputs "Out"
// and "B", the first pass gives "Out" entry 0, the second gives "A" entry 1, and the result is {1,
// 0}. An entry is used at most once, through `taken`.
std::vector<int> MatchRegisteredPins(const std::vector<LivePin>& live,
                                     const std::vector<platform::RegisteredPin>& registered) {
  std::vector<int> match(live.size(), -1);
  std::vector<bool> taken(registered.size(), false);
  for (size_t i = 0; i < live.size(); ++i) {
    for (size_t r = 0; r < registered.size() && live[i].name; ++r) {
      if (!taken[r] && registered[r].name == *live[i].name) {
        match[i] = static_cast<int>(r);
        taken[r] = true;
        break;
      }
    }
  }
  for (size_t i = 0; i < live.size(); ++i) {
    // A pin whose direction could not be read keeps -1 unless its name matched.
    if (match[i] >= 0 || !live[i].direction) continue;
    const bool output = *live[i].direction == PINDIR_OUTPUT;
    for (size_t r = 0; r < registered.size(); ++r) {
      if (!taken[r] && registered[r].output == output) {
        match[i] = static_cast<int>(r);
        taken[r] = true;
        break;
      }
    }
  }
  return match;
}

std::optional<platform::RegisteredFilter> FindRegistration(const GUID& clsid) {
  std::vector<platform::RegisteredFilter> filters;
  // A registry listing that fails looks the same to the caller as a class that is not listed.
  if (platform::ListRegisteredFilters(&filters) != ERROR_SUCCESS) return std::nullopt;
  for (auto& filter : filters) {
    if (filter.clsid == clsid) return std::move(filter);
  }
  return std::nullopt;
}

Json GuidJson(const GUID& guid) {
  const std::string name = GuidName(guid);
  return Json::Object()
      .Set("guid", Json::String(GuidText(guid)))
      .Set("name", name.empty() ? Json::Null() : Json::String(name));
}

Json MediaTypeJson(const MediaTypeCopy& type) {
  Json json = Json::Object();
  json.Set("major_type", GuidJson(type.major_type))
      .Set("subtype", GuidJson(type.subtype))
      .Set("format_type", GuidJson(type.format_type))
      .Set("fixed_size_samples", Json::Bool(type.fixed_size))
      .Set("temporal_compression", Json::Bool(type.temporal_compression))
      .Set("sample_size", Json::Number(type.sample_size))
      .Set("format_size", Json::Number(static_cast<std::int64_t>(type.format.size())));
  // 16 bytes reach through wBitsPerSample, and cbSize comes after them, so a 16-byte block is
  // still described but its "extra_bytes" is null instead of a made-up 0. The copy is bounded both
  // ways: a short block leaves the zeroed tail, a longer one is cut to the structure.
  if (type.format_type == FORMAT_WaveFormatEx && type.format.size() >= 16) {
    WAVEFORMATEX format{};
    std::memcpy(&format, type.format.data(), std::min(type.format.size(), sizeof format));
    json.Set("wave_format",
             Json::Object()
                 .Set("format_tag", Json::Number(format.wFormatTag))
                 .Set("channels", Json::Number(format.nChannels))
                 .Set("samples_per_second", Json::Number(format.nSamplesPerSec))
                 .Set("bits_per_sample", Json::Number(format.wBitsPerSample))
                 .Set("block_align", Json::Number(format.nBlockAlign))
                 .Set("average_bytes_per_second", Json::Number(format.nAvgBytesPerSec))
                 .Set("extra_bytes",
                      type.format.size() >= sizeof(WAVEFORMATEX) ? Json::Number(format.cbSize) : Json::Null()));
  } else {
    json.Set("wave_format", Json::Null());
  }
  return json;
}

Json RegisteredMediaTypeJson(const platform::RegisteredMediaType& type) {
  return Json::Object().Set("major_type", GuidJson(type.major_type)).Set("subtype", GuidJson(type.subtype));
}

Json PinJson(const LivePin* live, const platform::RegisteredPin* registered) {
  Json json = Json::Object();
  json.Set("name", live ? Json::OptionalString(live->name) : Json::Null())
      .Set("registered_name", registered ? Json::String(registered->name) : Json::Null())
      .Set("id", live ? Json::OptionalString(live->id) : Json::Null());
  // The live direction wins. The registered one fills in when there is no live pin or its query
  // failed, and null remains when neither side knows.
  const char* direction = live && live->direction ? DirectionName(*live->direction)
                          : registered            ? (registered->output ? "output" : "input")
                                                  : nullptr;
  json.Set("direction", direction ? Json::String(direction) : Json::Null());
  Json interfaces = Json::Array();
  if (live) {
    for (const std::string& name : live->interfaces) interfaces.Push(Json::String(name));
  }
  // Null says that no live pin was asked; an empty array says that the pin answered for none of
  // the probed interfaces.
  json.Set("interfaces", live ? std::move(interfaces) : Json::Null())
      .Set("connected", live ? Json::Bool(live->connected) : Json::Null())
      .Set("media_types_error", live && !live->enum_error.empty() ? Json::String(live->enum_error) : Json::Null());
  Json types = Json::Array();
  // Registered types are used only without a live pin. A live pin whose listing failed shows an
  // empty array, which "media_types_error" tells apart from a pin that offers nothing.
  if (live) {
    for (const MediaTypeCopy& type : live->media_types) types.Push(MediaTypeJson(type));
  } else if (registered) {
    for (const auto& type : registered->media_types) types.Push(RegisteredMediaTypeJson(type));
  }
  json.Set("media_types", std::move(types));
  return json;
}

std::string PinNames(const LivePin* live, const platform::RegisteredPin* registered) {
  // "named ?" covers both a missing live pin and one whose QueryPinInfo failed.
  std::string text = live && live->name ? "named \"" + *live->name + "\"" : std::string("named ?");
  text += registered ? ", registered \"" + registered->name + "\"" : std::string(", not registered");
  return text;
}

}  // namespace tacitune::host
