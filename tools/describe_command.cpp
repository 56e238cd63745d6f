/*
 * Creates one filter, joins it to a graph of its own, and shows what it reports beside what the
 * registry says of its class. The target word is first resolved to a class or a module file.
 * Everything is then copied into a view while the filter is alive, and the filter is released
 * before anything is printed. The text and JSON printers both work from that view, never from the
 * filter. A failed release is reported last, so the description still appears but the exit code is
 * 1.
 */
#include "tools/describe_command.h"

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

// The separator depends on what has been gathered so far, so {"A", "B"} gives "A B" and an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += text.empty() ? name : " " + name;
  return text;
}

// `registered` is null when no registered pin matches the live one. `index` is only the number
// shown, counted from 1.
void PrintPin(const LivePin& pin, const platform::RegisteredPin* registered, int index) {
  PrintText(stdout, "  pin %d: %s\n", index, PinNames(&pin, registered).c_str());
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + string.
  std::string quoted = "\"";
  // The opening quote is already in place, so an identifier Out becomes "Out" in quotes. Without
  // an identifier the lone quote is never printed, as the next line shows "?" instead.
  if (pin.id) quoted.append(*pin.id).append("\"");
  PrintText(stdout, "    identifier: %s\n", pin.id ? quoted.c_str() : "?");
  // When the direction is unknown the whole line is left out.
  if (pin.direction) PrintText(stdout, "    direction:  %s\n", *pin.direction == PINDIR_OUTPUT ? "output" : "input");
  PrintText(stdout, "    interfaces: %s\n", Joined(pin.interfaces).c_str());
  PrintText(stdout, "    connected:  %s\n", pin.connected ? "yes" : "no");
  // Stopping here keeps a failed enumeration apart from a pin that offers no types, which the last
  // line of this function reports.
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
    // The format block is borrowed from the copy, so `type` is valid only within this iteration
    // and must not be freed. The cast is needed because pbFormat is not a pointer to const.
    type.pbFormat = copy.format.empty() ? nullptr : const_cast<BYTE*>(copy.format.data());
    PrintText(stdout, "    media type %d:\n", ++count);
    for (const std::string& line : DescribeMediaType(type)) PrintText(stdout, "      %s\n", line.c_str());
  }
  if (count == 0) PrintText(stdout, "    media types: none offered\n");
}

// The state counts only when the call did not fail. Success codes other than S_OK, such as
// VFW_S_STATE_INTERMEDIATE, still show the state.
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
  // A slash decides without asking the disk, so a mistyped ./name is handled as a module and not
  // looked up as a filter name. lstat does not follow links, so a dangling link counts as a file
  // too. A bare word that exists in the current directory wins over a registered filter of the
  // same name.
  return target.find('/') != std::string::npos || ::lstat(target.c_str(), &st) == 0;
}

// Only the ASCII letters are folded, whatever the locale; other bytes must be equal. The sizes are
// compared first because std::equal reads as many characters from `b` as `a` has.
bool SameNameAnyCase(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The class of the one registered filter called `name` (in any case, as
// list matches names).
Result<GUID> ClassNamed(const std::string& name) {
  std::vector<platform::RegisteredFilter> filters;
  const LONG result = platform::ListRegisteredFilters(&filters);
  // A registry that cannot be read gets its own message, so that it is not mistaken for a name
  // that is not registered.
  if (result != ERROR_SUCCESS) {
    return Failure{result,
                   "cannot read the filter registrations: " + RegistryFailure(result, platform::RegistryRefusal())};
  }
  std::vector<GUID> found;
  for (const auto& filter : filters) {
    // Every match is kept instead of stopping at the first, so that an ambiguous name is noticed.
    // With filters "Tone" and "tone" registered, either spelling finds two, and the error lists
    // both class identifiers.
    if (SameNameAnyCase(filter.name, name)) found.push_back(filter.clsid);
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    return Fail("'" + Printable(name) +
                "' is neither a module file nor the name of a registered filter (registry file: " +
                RegistryFileForDisplay() + ")");
  }
  std::string why = std::to_string(found.size()) + " registered filters are named '" + Printable(name) + "':";
  for (const GUID& clsid : found) why += " " + GuidText(clsid);
  return Fail(why + "; name one by its class identifier");
}

// Where inspect creates its filter from.
struct Target {
  // These defaults are the whole answer when no target is named.
  CLSID clsid = kSilenceFilterClsid;
  std::string module_path;
  Fallback fallback = Fallback::kModuleBesideTool;
};

// The target as the user named it: a class identifier, a module file, or
// a registered filter's friendly name.
Result<Target> ChooseTarget(const std::string& named) {
  Target target;
  if (named.empty()) return target;
  // The identifier test comes first, so text that parses as one is never looked up on disk or
  // among the names.
  if (const auto parsed = ParseGuid(named)) {
    target.clsid = *parsed;
    // The module beside the tool is a fallback for the silence filter's class alone; another class
    // must be created without it.
    target.fallback = *parsed == kSilenceFilterClsid ? Fallback::kModuleBesideTool : Fallback::kNone;
  } else if (IsModulePath(named)) {
    // The class keeps its default, so RunInspect passes the silence filter's class along with this
    // path.
    target.module_path = named;
  } else {
    Result<GUID> clsid = ClassNamed(named);
    if (!clsid) return Fail("inspect: " + clsid.Error().message);
    target.clsid = *clsid;
    // A class found by name gets no fallback, even when it is the silence filter's own.
    target.fallback = Fallback::kNone;
  }
  return target;
}

// What inspect shows, gathered while the filter is alive.
struct FilterView {
  CLSID clsid{};
  std::string origin;
  ClassKeys keys;
  std::optional<platform::RegisteredFilter> registration;
  // A failed join is recorded and does not end the inspection, so the rest can still be shown.
  HRESULT join_hr = S_OK;
  std::optional<std::string> reported_name;
  // Meaningful only when class_hr is a success code.
  CLSID reported_class{};
  HRESULT class_hr = S_OK;
  FILTER_STATE state = State_Stopped;
  HRESULT state_hr = S_OK;
  std::vector<std::string> interfaces;
  std::vector<LivePin> pins;
  std::string pins_error;
  std::vector<int> match;  // each live pin's registered pin, or -1

  // `match` runs parallel to `pins`, so `i` must be below pins.size(). An index of 0 or more
  // implies a registration, since without one the pins are matched against an empty list. The
  // pointer refers into this view and must not outlive it.
  const platform::RegisteredPin* RegisteredPinOf(size_t i) const {
    return match[i] >= 0 ? &registration->pins[static_cast<size_t>(match[i])] : nullptr;
  }
};

// The name a graph gives the filter when it joins: the registered one a
// graph-building tool would use.
std::string GivenName(const FilterView& view) {
  // The first name found wins: the mapper registration's unless empty, then the class key's, then
  // the built-in name for the silence class, and last the identifier itself.
  return view.registration && !view.registration->name.empty() ? view.registration->name
         : view.keys.name                                      ? *view.keys.name
         : view.clsid == kSilenceFilterClsid                   ? "Tacitune"
                                                               : GuidText(view.clsid);
}

// Joins the filter to a graph of its own and reads what it reports.
FilterView Look(IBaseFilter* filter, const CLSID& clsid, const std::string& origin) {
  FilterView view;
  view.clsid = clsid;
  view.origin = origin;
  view.keys = ReadClassKeys(clsid);
  view.registration = FindRegistration(clsid);
  RefPtr<client::HostGraph> graph;
  graph.Attach(client::HostGraph::Create());
  // GivenName reads the class, its keys and its registration, so those must be filled in before
  // this point.
  const std::u16string wide_name = Widen(GivenName(view));
  view.join_hr = graph->AddFilter(filter, wide_name.c_str());
  FILTER_INFO info{};
  if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
    view.reported_name = Narrow(info.achName);
    // QueryFilterInfo hands its caller a reference to the graph, which must be given back or the
    // graph would never be freed. The pointer is null when the filter is in no graph.
    if (info.pGraph) info.pGraph->Release();
  }
  view.class_hr = filter->GetClassID(&view.reported_class);
  // A timeout of 0 asks for the state at once, without waiting for a transition to finish.
  view.state_hr = filter->GetState(0, &view.state);
  view.interfaces = AnsweredInterfaces(filter);
  if (Result<std::vector<LivePin>> pins = ReadPins(filter)) {
    view.pins = pins.Take();
  } else {
    // The pin list stays empty here, so the message is what tells a failure from a filter without
    // pins.
    view.pins_error = pins.Error().message;
  }
  static const std::vector<platform::RegisteredPin> kNoPins;
  view.match = MatchRegisteredPins(view.pins, view.registration ? view.registration->pins : kNoPins);
  // This comes after all the queries, because the name and state are to be read while the filter
  // is in a graph, and before RunInspect releases the filter.
  graph->RemoveAll();
  return view;
}

void PrintInspectJson(const FilterView& view) {
  Json pin_list = Json::Array();
  for (size_t i = 0; i < view.pins.size(); ++i) pin_list.Push(PinJson(&view.pins[i], view.RegisteredPinOf(i)));
  const auto& registration = view.registration;
  // Empty without a registration; an empty name is written as null below.
  const std::string merit_name = registration ? MeritName(registration->merit) : std::string();
  Json interfaces = Json::Array();
  for (const std::string& name : view.interfaces) interfaces.Push(Json::String(name));
  Json object = Json::Object();
  // Each key is set whatever was found, with null for a missing fact, so readers need not test for
  // absent keys. If the filter cannot tell its class, "clsid" falls back to the one it was created
  // by, whereas the text form shows the error. Trouble joining the graph and trouble reading the
  // pins have separate keys.
  object.Set("name", Json::OptionalString(view.reported_name))
      .Set("registered_name", registration ? Json::String(registration->name) : Json::OptionalString(view.keys.name))
      .Set("clsid", Json::String(GuidText(SUCCEEDED(view.class_hr) ? view.reported_class : view.clsid)))
      .Set("merit", registration ? Json::Number(registration->merit) : Json::Null())
      .Set("merit_name", merit_name.empty() ? Json::Null() : Json::String(merit_name))
      .Set("module", Json::String(view.origin))
      .Set("registered_module", Json::OptionalString(view.keys.server))
      .Set("state", Json::String(StateText(view.state_hr, view.state)))
      .Set("graph_error", FAILED(view.join_hr) ? Json::String(DescribeHresult(view.join_hr)) : Json::Null())
      .Set("error", view.pins_error.empty() ? Json::Null() : Json::String(view.pins_error))
      .Set("interfaces", std::move(interfaces))
      .Set("pins", std::move(pin_list));
  const std::string text = Json::Object()
                               .Set("registry_file", Json::String(RegistryFileForDisplay()))
                               .Set("filters", Json::Array().Push(std::move(object)))
                               .Dump();
  std::fputs(text.c_str(), stdout);
}

void PrintInspectText(const FilterView& view) {
  const ClassKeys& keys = view.keys;
  PrintText(stdout, "Filter \"%s\"\n", view.reported_name.value_or("?").c_str());
  PrintText(
      stdout, "  class:      %s\n",
      SUCCEEDED(view.class_hr) ? DescribeGuid(view.reported_class).c_str() : DescribeHresult(view.class_hr).c_str());
  PrintText(stdout, "  module:     %s\n", view.origin.c_str());
  // This goes by the class's server entry, not by the mapper registration, so a class can show a
  // module here and yet have no merit line. The temporary string lives until PrintText returns,
  // which keeps its c_str() valid.
  PrintText(stdout, "  registered: %s\n",
            keys.server ? ("as \"" + keys.name.value_or("") + "\", " + *keys.server).c_str() : "no");
  if (view.registration) PrintText(stdout, "  merit:      %s\n", DescribeMerit(view.registration->merit).c_str());
  if (FAILED(view.join_hr)) PrintText(stdout, "  joining a graph failed: %s\n", DescribeHresult(view.join_hr).c_str());
  PrintText(stdout, "  state:      %s\n", StateText(view.state_hr, view.state).c_str());
  PrintText(stdout, "  interfaces: %s\n", Joined(view.interfaces).c_str());
  if (!view.pins_error.empty()) PrintText(stdout, "  pins: %s\n", view.pins_error.c_str());
  for (size_t i = 0; i < view.pins.size(); ++i) {
    PrintPin(view.pins[i], view.RegisteredPinOf(i), static_cast<int>(i + 1));
  }
  // "none" is said only when the pins were read successfully; after an error its message has
  // already been printed.
  if (view.pins.empty() && view.pins_error.empty()) PrintText(stdout, "  pins: none\n");
}

}  // namespace

Result<InspectOptions> ParseInspectOptions(const std::vector<std::string>& args) {
  Result<ReadArgs> read = ReadOptions(args, kInspectOptions);
  if (!read) return read.TakeError();
  InspectOptions options;
  for (const GivenOption& option : read->options) {
    if (option.Is("--json")) options.json = true;
  }
  for (size_t i = 0; i < read->words.size(); ++i) {
    // An empty word is refused because an empty target means the default: `inspect ""` would
    // otherwise describe the Tacitune class. Index 1 is the first word too many, and the loop
    // returns there, so later ones are never reached.
    if (i == 1 || read->words[i].empty()) return Unexpected("inspect", read->words[i]);
  }
  if (!read->words.empty()) options.target = read->words[0];
  return options;
}

int RunInspect(const InspectOptions& options) {
  Result<Target> target = ChooseTarget(options.target);
  if (!target) {
    PrintText(stderr, "tacitune: %s\n", target.Error().message.c_str());
    return kExitFailure;
  }
  Result<CreatedFilter> created = CreateFilter(target->clsid, target->module_path, target->fallback, false);
  if (!created) {
    PrintText(stderr, "tacitune: %s\n", created.Error().message.c_str());
    return kExitFailure;
  }
  // The view owns copies of what it shows, so it remains usable after the release on the next
  // line.
  const FilterView view = Look(created->filter.Get(), target->clsid, created->origin);
  // The outcome is held back until the description is out, so a failed release does not cost the
  // user the output.
  const Result<void> released = ReleaseFilter(&*created);
  if (options.json) {
    PrintInspectJson(view);
  } else {
    PrintInspectText(view);
  }
  if (!released) {
    PrintText(stderr, "tacitune: %s\n", released.Error().message.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

std::string InspectUsage() {
  // The first literal is made a std::string because two character pointers cannot be joined with
  // +.
  return std::string(
             "usage: tacitune inspect [--json] [CLSID|MODULE|NAME]\n\n"
             "Creates the filter (by class identifier or a registered filter's friendly\n"
             "name, in any case, through COM activation; the Tacitune class by default; or\n"
             "straight from a module file, a word with a slash or naming something on disk)\n"
             "and shows what a graph sees: its name, class, state, interfaces, and each pin\n"
             "with its own name, registered name, identifier, direction, interfaces,\n"
             "connection and media types.\n\n"
             "  --json   the same as one JSON document, with the same FILTER objects as\n"
             "           list --json (described in tacitune(1))\n\n") +
         kRegistryText + "\n" + kExitText;
}

}  // namespace tacitune::host
