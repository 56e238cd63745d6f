// tacitune list: every filter the filter mapper knows, as a table or as JSON.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/public/host.h"
#include "tools/commands.h"
#include "tools/filter_description.h"
#include "tools/filter_source.h"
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

std::string PinLine(const platform::RegisteredPin& pin, const LivePin* live) {
  std::string flags = pin.output ? "output" : "input";
  if (pin.rendered) flags += ", rendered";
  if (pin.zero) flags += ", may be absent";
  if (pin.many) flags += ", many";
  if (pin.connects_to_filter != GUID_NULL) flags += ", connects to " + TypeName(pin.connects_to_filter);
  if (!pin.connects_to_pin.empty()) flags += " pin \"" + pin.connects_to_pin + "\"";
  std::string line = "pin " + PinNames(live, &pin) + " (" + flags + ")";
  if (pin.media_types.empty()) return line + ": any media type";
  for (size_t i = 0; i < pin.media_types.size(); ++i) {
    line +=
        (i == 0 ? ": " : ", ") + TypeName(pin.media_types[i].major_type) + " / " + TypeName(pin.media_types[i].subtype);
  }
  return line;
}

// A registered filter with what its live pins call themselves.
struct Entry {
  const platform::RegisteredFilter* filter;
  std::optional<std::string> module;
  std::string create_error;
  std::vector<LivePin> live;
  // For each registered pin, its live pin, or null.
  std::vector<const LivePin*> own;
};

Entry Examine(const platform::RegisteredFilter& filter) {
  Entry entry{&filter, ReadClassKeys(filter.clsid).server, {}, {}, {}};
  // The pins' own names come from the filter itself.
  CreatedFilter created;
  std::string error;
  if (SUCCEEDED(CreateFilter(filter.clsid, "", Fallback::kNone, true, &created, &error))) {
    entry.live = ReadPins(created.filter.Get(), &error);
    if (!ReleaseFilter(&created, &error)) entry.create_error = error;
  } else {
    entry.create_error = error;
  }
  entry.own.assign(filter.pins.size(), nullptr);
  const std::vector<int> match = MatchRegisteredPins(entry.live, filter.pins);
  for (size_t i = 0; i < match.size(); ++i) {
    if (match[i] >= 0) entry.own[static_cast<size_t>(match[i])] = &entry.live[i];
  }
  return entry;
}

Json EntryJson(const Entry& entry) {
  const platform::RegisteredFilter& filter = *entry.filter;
  const std::string merit_name = MeritName(filter.merit);
  Json pins = Json::Array();
  for (size_t i = 0; i < filter.pins.size(); ++i) {
    Json pin = PinJson(entry.own[i], &filter.pins[i]);
    // The registered media types, which are what the mapper matches on.
    Json types = Json::Array();
    for (const auto& type : filter.pins[i].media_types) types.Push(RegisteredMediaTypeJson(type));
    pin.Set("registered_media_types", std::move(types));
    pins.Push(std::move(pin));
  }
  return Json::Object()
      .Set("name", Json::String(filter.name))
      .Set("registered_name", Json::String(filter.name))
      .Set("clsid", Json::String(GuidText(filter.clsid)))
      .Set("merit", Json::Number(filter.merit))
      .Set("merit_name", merit_name.empty() ? Json::Null() : Json::String(merit_name))
      .Set("module", Json::OptionalString(entry.module))
      .Set("error", entry.create_error.empty() ? Json::Null() : Json::String(entry.create_error))
      .Set("pins", std::move(pins));
}

// The other word size's registrations, which this process sees but cannot
// load: listed after the own view's, when there are any.
void PrintOtherView() {
  const std::vector<ViewFilter> other = FiltersInView(View::kOtherView);
  if (other.empty()) return;
  std::fputc('\n', stdout);
  PrintText(stdout, "Registered for %s processes only, in %s (this %s tool cannot load them):\n",
            ViewName(View::kOtherView).c_str(), ViewKey(View::kOtherView).c_str(), ViewName(View::kOwnView).c_str());
  for (const ViewFilter& filter : other) {
    PrintText(stdout, "  %s  %s  %s\n", Printable(filter.name).c_str(), Printable(filter.clsid).c_str(),
              Printable(filter.server.value_or("(no InprocServer32 key)")).c_str());
  }
}

// list --json with a question: the mapper's answer, in its order, each
// filter described as list --json describes it.
int PrintMapperAnswerJson(const MapperQuestion& question, const std::vector<platform::RegisteredFilter>& filters) {
  const std::optional<std::vector<MapperMatch>> answer = AskMapper(question);
  if (!answer) return kExitFailure;
  // A match the registration snapshot lacks (a moniker of its own) is
  // described from what its property bag says.
  std::vector<platform::RegisteredFilter> unlisted;
  unlisted.reserve(answer->size());
  Json list = Json::Array();
  for (const MapperMatch& match : *answer) {
    const auto registered = std::find_if(filters.begin(), filters.end(), [&](const platform::RegisteredFilter& f) {
      return match.clsid && f.clsid == *match.clsid;
    });
    const platform::RegisteredFilter* filter = nullptr;
    if (registered != filters.end()) {
      filter = &*registered;
    } else {
      platform::RegisteredFilter& own = unlisted.emplace_back();
      own.clsid = match.clsid.value_or(GUID_NULL);
      own.name = match.name;
      own.merit = match.merit.value_or(0);
      filter = &own;
    }
    list.Push(EntryJson(Examine(*filter)));
  }
  const std::string text = Json::Object()
                               .Set("registry_file", Json::String(RegistryFileForDisplay()))
                               .Set("registry_view", Json::String(ViewName(View::kOwnView)))
                               .Set("question", QuestionJson(question))
                               .Set("filters", std::move(list))
                               .Dump();
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

}  // namespace

int RunList(const Options& options) {
  if (options.mapper_question.asked && !options.json) return RunMapperList(options.mapper_question);
  std::vector<platform::RegisteredFilter> filters;
  const LONG result = platform::ListRegisteredFilters(&filters);
  if (result != ERROR_SUCCESS) {
    PrintText(stderr, "tacitune: cannot read the filter registrations: %s\n",
              RegistryFailure(result, platform::RegistryRefusal()).c_str());
    return kExitFailure;
  }
  if (options.mapper_question.asked) return PrintMapperAnswerJson(options.mapper_question, filters);
  std::vector<Entry> entries;
  entries.reserve(filters.size());
  for (const auto& filter : filters) entries.push_back(Examine(filter));

  if (options.json) {
    Json list = Json::Array();
    for (const Entry& entry : entries) list.Push(EntryJson(entry));
    Json other = Json::Array();
    for (const ViewFilter& filter : FiltersInView(View::kOtherView)) {
      other.Push(Json::Object()
                     .Set("name", Json::String(filter.name))
                     .Set("clsid", Json::String(filter.clsid))
                     .Set("module", Json::OptionalString(filter.server)));
    }
    const std::string text = Json::Object()
                                 .Set("registry_file", Json::String(RegistryFileForDisplay()))
                                 .Set("registry_view", Json::String(ViewName(View::kOwnView)))
                                 .Set("filters", std::move(list))
                                 .Set("other_view", Json::Object()
                                                        .Set("registry_view", Json::String(ViewName(View::kOtherView)))
                                                        .Set("filters", std::move(other)))
                                 .Dump();
    std::fputs(text.c_str(), stdout);
    return kExitOk;
  }
  if (entries.empty()) {
    PrintText(stdout, "No filters are registered in the %s view, %s (registry file: %s).\n",
              ViewName(View::kOwnView).c_str(), ViewKey(View::kOwnView).c_str(), RegistryFileForDisplay().c_str());
    PrintOtherView();
    return kExitOk;
  }

  struct Row {
    std::string name, clsid, merit, module;
    std::vector<std::string> pins;
  };
  std::vector<Row> rows;
  for (const Entry& entry : entries) {
    const platform::RegisteredFilter& filter = *entry.filter;
    // Escaped here already, so that the columns line up as printed.
    Row row;
    row.name = Printable(filter.name.empty() ? "(unnamed)" : filter.name);
    row.clsid = GuidText(filter.clsid);
    row.merit = DescribeMerit(filter.merit);
    row.module = Printable(entry.module.value_or("(no InprocServer32 key)"));
    for (size_t i = 0; i < filter.pins.size(); ++i) row.pins.push_back(PinLine(filter.pins[i], entry.own[i]));
    if (!entry.create_error.empty()) row.pins.push_back("(pins' own names unknown: " + entry.create_error + ")");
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
    PrintText(stdout, "%-*s  %-38s  %-*s  %s\n", static_cast<int>(name_width), row.name.c_str(), row.clsid.c_str(),
              static_cast<int>(merit_width), row.merit.c_str(), row.module.c_str());
    for (const std::string& pin : row.pins) {
      PrintText(stdout, "%-*s  %s\n", static_cast<int>(name_width), "", pin.c_str());
    }
  };
  print(heading);
  for (const Row& row : rows) print(row);
  PrintText(stdout, "%zu filter%s registered in the %s view, %s\n", rows.size(), rows.size() == 1 ? "" : "s",
            ViewName(View::kOwnView).c_str(), ViewKey(View::kOwnView).c_str());
  PrintOtherView();
  return kExitOk;
}

}  // namespace tacitune::host
