// tacitune inspect [CLSID | MODULE]: what a graph sees of a filter.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/host_graph.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/filter_description.h"
#include "tools/filter_source.h"
#include "tools/hresult_names.h"
#include "tools/json_text.h"
#include "tools/known_guids.h"
#include "tools/media_type_text.h"
#include "tools/merit_names.h"
#include "tools/registry_reader.h"
#include "tools/silence_client.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += text.empty() ? name : " " + name;
  return text;
}

void PrintPin(const LivePin& pin, const platform::RegisteredPin* registered, int index) {
  PrintText(stdout, "  pin %d: %s\n", index, PinNames(&pin, registered).c_str());
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + string.
  std::string quoted = "\"";
  if (pin.id) quoted.append(*pin.id).append("\"");
  PrintText(stdout, "    identifier: %s\n", pin.id ? quoted.c_str() : "?");
  if (pin.direction) PrintText(stdout, "    direction:  %s\n", *pin.direction == PINDIR_OUTPUT ? "output" : "input");
  PrintText(stdout, "    interfaces: %s\n", Joined(pin.interfaces).c_str());
  PrintText(stdout, "    connected:  %s\n", pin.connected ? "yes" : "no");
  if (!pin.enum_error.empty()) {
    PrintText(stdout, "    media types: none (%s)\n", pin.enum_error.c_str());
    return;
  }
  int count = 0;
  for (const MediaTypeCopy& copy : pin.media_types) {
    AM_MEDIA_TYPE type{};
    type.majortype = copy.major_type;
    type.subtype = copy.subtype;
    type.formattype = copy.format_type;
    type.bFixedSizeSamples = copy.fixed_size;
    type.bTemporalCompression = copy.temporal_compression;
    type.lSampleSize = copy.sample_size;
    type.cbFormat = static_cast<ULONG>(copy.format.size());
    type.pbFormat = copy.format.empty() ? nullptr : const_cast<BYTE*>(copy.format.data());
    PrintText(stdout, "    media type %d:\n", ++count);
    for (const std::string& line : DescribeMediaType(type)) PrintText(stdout, "      %s\n", line.c_str());
  }
  if (count == 0) PrintText(stdout, "    media types: none offered\n");
}

std::string StateText(HRESULT state_hr, FILTER_STATE state) {
  return FAILED(state_hr)         ? DescribeHresult(state_hr)
         : state == State_Stopped ? "stopped"
         : state == State_Paused  ? "paused"
                                  : "running";
}

// A target with a slash, or naming something on disk, is a module file;
// any other is a registered filter's friendly name.
bool IsModulePath(const std::string& target) {
  struct stat st {};
  return target.find('/') != std::string::npos || ::lstat(target.c_str(), &st) == 0;
}

bool SameNameAnyCase(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The class of the one registered filter called `name` (in any case, as
// list matches names).
std::optional<GUID> ClassNamed(const std::string& name, std::string* why) {
  std::vector<platform::RegisteredFilter> filters;
  const LONG result = platform::ListRegisteredFilters(&filters);
  if (result != ERROR_SUCCESS) {
    *why = "cannot read the filter registrations: " + RegistryFailure(result, platform::RegistryRefusal());
    return std::nullopt;
  }
  std::vector<GUID> found;
  for (const auto& filter : filters) {
    if (SameNameAnyCase(filter.name, name)) found.push_back(filter.clsid);
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    *why = "'" + Printable(name) + "' is neither a module file nor the name of a registered filter (registry file: " +
           RegistryFileForDisplay() + ")";
    return std::nullopt;
  }
  *why = std::to_string(found.size()) + " registered filters are named '" + Printable(name) + "':";
  for (const GUID& clsid : found) *why += " " + GuidText(clsid);
  *why += "; name one by its class identifier";
  return std::nullopt;
}

}  // namespace

int RunInspect(const Options& options) {
  CLSID clsid = kSilenceFilterClsid;
  std::string module_path;
  Fallback fallback = Fallback::kModuleBesideTool;
  if (!options.target.empty()) {
    if (const auto parsed = ParseGuid(options.target)) {
      clsid = *parsed;
      fallback = *parsed == kSilenceFilterClsid ? Fallback::kModuleBesideTool : Fallback::kNone;
    } else if (IsModulePath(options.target)) {
      module_path = options.target;
    } else {
      std::string why;
      const std::optional<GUID> named = ClassNamed(options.target, &why);
      if (!named) {
        PrintText(stderr, "tacitune: inspect: %s\n", why.c_str());
        return kExitFailure;
      }
      clsid = *named;
      fallback = Fallback::kNone;
    }
  }
  CreatedFilter created;
  std::string error;
  if (FAILED(CreateFilter(clsid, module_path, fallback, false, &created, &error))) {
    PrintText(stderr, "tacitune: %s\n", error.c_str());
    return kExitFailure;
  }
  IBaseFilter* filter = created.filter.Get();

  // A graph names the filter when it joins; the registered name is the one
  // a graph-building tool would use.
  const ClassKeys keys = ReadClassKeys(clsid);
  const std::optional<platform::RegisteredFilter> registration = FindRegistration(clsid);
  const std::string given_name = registration && !registration->name.empty() ? registration->name
                                 : keys.name                                 ? *keys.name
                                 : clsid == kSilenceFilterClsid              ? "Tacitune"
                                                                             : GuidText(clsid);
  RefPtr<client::HostGraph> graph;
  graph.Attach(client::HostGraph::Create());
  const std::u16string wide_name = Widen(given_name);
  const HRESULT join_hr = graph->AddFilter(filter, wide_name.c_str());

  FILTER_INFO info{};
  std::optional<std::string> reported_name;
  if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
    reported_name = Narrow(info.achName);
    if (info.pGraph) info.pGraph->Release();
  }
  CLSID reported_class{};
  const HRESULT class_hr = filter->GetClassID(&reported_class);
  FILTER_STATE state = State_Stopped;
  const HRESULT state_hr = filter->GetState(0, &state);
  const std::vector<std::string> interfaces = AnsweredInterfaces(filter);
  std::string pins_error;
  const std::vector<LivePin> pins = ReadPins(filter, &pins_error);
  static const std::vector<platform::RegisteredPin> kNoPins;
  const std::vector<platform::RegisteredPin>& registered_pins = registration ? registration->pins : kNoPins;
  const std::vector<int> match = MatchRegisteredPins(pins, registered_pins);
  auto registered_pin = [&](size_t i) {
    return match[i] >= 0 ? &registered_pins[static_cast<size_t>(match[i])] : nullptr;
  };

  graph->RemoveAll();
  graph.Reset();
  const bool released = ReleaseFilter(&created, &error);

  if (options.json) {
    Json pin_list = Json::Array();
    for (size_t i = 0; i < pins.size(); ++i) pin_list.Push(PinJson(&pins[i], registered_pin(i)));
    const std::string merit_name = registration ? MeritName(registration->merit) : std::string();
    Json object = Json::Object();
    object.Set("name", Json::OptionalString(reported_name))
        .Set("registered_name", registration ? Json::String(registration->name) : Json::OptionalString(keys.name))
        .Set("clsid", Json::String(GuidText(SUCCEEDED(class_hr) ? reported_class : clsid)))
        .Set("merit", registration ? Json::Number(registration->merit) : Json::Null())
        .Set("merit_name", merit_name.empty() ? Json::Null() : Json::String(merit_name))
        .Set("module", Json::String(created.origin))
        .Set("registered_module", Json::OptionalString(keys.server))
        .Set("state", Json::String(StateText(state_hr, state)))
        .Set("graph_error", FAILED(join_hr) ? Json::String(DescribeHresult(join_hr)) : Json::Null())
        .Set("error", pins_error.empty() ? Json::Null() : Json::String(pins_error))
        .Set("interfaces",
             [&] {
               Json list = Json::Array();
               for (const std::string& name : interfaces) list.Push(Json::String(name));
               return list;
             }())
        .Set("pins", std::move(pin_list));
    const std::string text = Json::Object()
                                 .Set("registry_file", Json::String(RegistryFileForDisplay()))
                                 .Set("filters", Json::Array().Push(std::move(object)))
                                 .Dump();
    std::fputs(text.c_str(), stdout);
  } else {
    PrintText(stdout, "Filter \"%s\"\n", reported_name.value_or("?").c_str());
    PrintText(stdout, "  class:      %s\n",
              SUCCEEDED(class_hr) ? DescribeGuid(reported_class).c_str() : DescribeHresult(class_hr).c_str());
    PrintText(stdout, "  module:     %s\n", created.origin.c_str());
    PrintText(stdout, "  registered: %s\n",
              keys.server ? ("as \"" + keys.name.value_or("") + "\", " + *keys.server).c_str() : "no");
    if (registration) PrintText(stdout, "  merit:      %s\n", DescribeMerit(registration->merit).c_str());
    if (FAILED(join_hr)) PrintText(stdout, "  joining a graph failed: %s\n", DescribeHresult(join_hr).c_str());
    PrintText(stdout, "  state:      %s\n", StateText(state_hr, state).c_str());
    PrintText(stdout, "  interfaces: %s\n", Joined(interfaces).c_str());
    if (!pins_error.empty()) PrintText(stdout, "  pins: %s\n", pins_error.c_str());
    for (size_t i = 0; i < pins.size(); ++i) PrintPin(pins[i], registered_pin(i), static_cast<int>(i + 1));
    if (pins.empty() && pins_error.empty()) PrintText(stdout, "  pins: none\n");
  }
  if (!released) {
    PrintText(stderr, "tacitune: %s\n", error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace tacitune::host
