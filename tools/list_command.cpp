/*
 * Implements the list command: parsing its arguments, collecting what is registered, and printing
 * it as a table or JSON. ParseListOptions decides whether a question was asked, and RunList
 * branches on that. Without a question, each registered filter goes through Examine, which also
 * creates the filter to learn its pins' own names, and the resulting Entry feeds either output.
 * With one, the mapper's answer is printed as a table by RunMapperList or as JSON here, where
 * matches pass through Examine as well. Entries point to the registrations they describe, which
 * have to outlive them.
 */
#include "tools/list_command.h"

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

// One option of the question: --type or --min-merit.
Result<void> AskWith(const GivenOption& option, MapperQuestion* question) {
  if (option.Is("--type")) {
    Result<std::pair<GUID, GUID>> type = ParseOutputType(option.value);
    // An unknown name points at the list of names.
    if (!type) {
      const std::string& why = type.Error().message;
      // ParseOutputType starts its message with "wants" only when the slash is missing, which is a
      // matter of syntax. Otherwise a name was not recognised: Foo/Bar gives a message starting
      // with a quote and so selects "types". Changing that wording changes the choice made here.
      return UsageFailure(why.rfind("wants", 0) == 0 ? "list" : "types", "list: --type " + why);
    }
    question->output_type = *type;
  } else if (option.Is("--min-merit")) {
    const auto merit = ParseMerit(option.value);
    if (!merit) {
      return UsageFailure("list",
                          "list: --min-merit wants a decimal number, a hex number with 0x or a MERIT_ name, not '" +
                              option.value + "'");
    }
    question->minimum_merit = *merit;
  }
  return Success();
}

std::string TypeName(const GUID& guid) {
  const std::string name = GuidName(guid);
  return name.empty() ? GuidText(guid) : name;
}

// Builds one line such as: pin NAMES (output, many): MEDIATYPE_Audio / MEDIASUBTYPE_PCM. NAMES
// comes from PinNames, which gets null for live when no live pin was matched. Further media types
// follow after commas.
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
  // Not owned: points at the caller's registration, which must stay in place while the entry is
  // used.
  const platform::RegisteredFilter* filter;
  std::optional<std::string> module;
  // Holds the message of a failed creation or release; empty otherwise, even when reading the pins
  // failed.
  std::string create_error;
  // The pointers in own aim into this vector, so it must not grow or shrink once they are set.
  // Moving an Entry keeps them valid, since the elements stay where they are; a copy would still
  // point into the original.
  std::vector<LivePin> live;
  // For each registered pin, its live pin, or null.
  std::vector<const LivePin*> own;
};

// Joins three sources: the class's registry keys for the module, the filter itself for its live
// pins, and the registration for the pins these are matched with. A filter that cannot be created
// still gives a usable entry, with create_error set and null for each registered pin.
Entry Examine(const platform::RegisteredFilter& filter) {
  Entry entry{&filter, ReadClassKeys(filter.clsid).server, {}, {}, {}};
  // The pins' own names come from the filter itself.
  // A filter whose pins cannot be enumerated shows its registered pins alone.
  if (Result<CreatedFilter> created = CreateFilter(filter.clsid, "", Fallback::kNone, true)) {
    // The pins are read while the filter is alive, then it is released. A failed release is
    // recorded but keeps the pins already read.
    if (Result<std::vector<LivePin>> live = ReadPins(created->filter.Get())) entry.live = live.Take();
    if (Result<void> released = ReleaseFilter(&*created); !released) entry.create_error = released.Error().message;
  } else {
    entry.create_error = created.Error().message;
  }
  entry.own.assign(filter.pins.size(), nullptr);
  // Each result belongs to a live pin and holds the index of its registered pin, negative for
  // none; the loop turns that round. With match {1, 0}, own[1] is live pin 0 and own[0] is live
  // pin 1.
  const std::vector<int> match = MatchRegisteredPins(entry.live, filter.pins);
  for (size_t i = 0; i < match.size(); ++i) {
    if (match[i] >= 0) entry.own[static_cast<size_t>(match[i])] = &entry.live[i];
  }
  return entry;
}

// Pins are walked by registered index, and own has one slot for each, so both are indexed
// together. A live pin that matched no registration does not appear.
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
  // Prints nothing at all when the other view is empty, so the listing ends with the own view. The
  // details come from the registry view alone, without creating a filter.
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

// A found filter as list --json describes it: from its registration, or,
// when the registration snapshot lacks it (a moniker of its own), from what
// its property bag says.
Json MatchJson(const MapperMatch& match, const std::vector<platform::RegisteredFilter>& filters) {
  const auto registered = std::find_if(filters.begin(), filters.end(), [&](const platform::RegisteredFilter& f) {
    return match.clsid && f.clsid == *match.clsid;
  });
  if (registered != filters.end()) return EntryJson(Examine(*registered));
  // Built without pins, so the JSON has an empty pins array, though Examine still tries to create
  // the class. The Entry points at this local, which holds because the JSON is complete before the
  // function returns.
  platform::RegisteredFilter own;
  own.clsid = match.clsid.value_or(GUID_NULL);
  own.name = match.name;
  own.merit = match.merit.value_or(0);
  return EntryJson(Examine(own));
}

// list --json with a question: the mapper's answer, in its order.
int PrintMapperAnswerJson(const MapperQuestion& question, const std::vector<platform::RegisteredFilter>& filters) {
  // Asked before any output, so a failure leaves standard output empty rather than holding half a
  // document.
  Result<std::vector<MapperMatch>> answer = AskMapper(question);
  if (!answer) {
    PrintText(stderr, "tacitune: %s\n", answer.Error().message.c_str());
    return kExitFailure;
  }
  Json list = Json::Array();
  for (const MapperMatch& match : *answer) list.Push(MatchJson(match, filters));
  const std::string text = Json::Object()
                               .Set("registry_file", Json::String(RegistryFileForDisplay()))
                               .Set("registry_view", Json::String(ViewName(View::kOwnView)))
                               .Set("question", QuestionJson(question))
                               .Set("filters", std::move(list))
                               .Dump();
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

// list --json: every registered filter, and the other view's.
void PrintListJson(const std::vector<Entry>& entries) {
  Json list = Json::Array();
  for (const Entry& entry : entries) list.Push(EntryJson(entry));
  Json other = Json::Array();
  for (const ViewFilter& filter : FiltersInView(View::kOtherView)) {
    // The other view's filters carry just name, clsid and module, since they are not examined:
    // merit and pins are left out rather than given as null.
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
}

// One filter of the table, escaped already so that the columns line up as
// printed.
struct Row {
  std::string name, clsid, merit, module;
  std::vector<std::string> pins;
};

Row TableRow(const Entry& entry) {
  const platform::RegisteredFilter& filter = *entry.filter;
  Row row;
  row.name = Printable(filter.name.empty() ? "(unnamed)" : filter.name);
  row.clsid = GuidText(filter.clsid);
  row.merit = DescribeMerit(filter.merit);
  row.module = Printable(entry.module.value_or("(no InprocServer32 key)"));
  for (size_t i = 0; i < filter.pins.size(); ++i) row.pins.push_back(PinLine(filter.pins[i], entry.own[i]));
  // Added as an extra pin line, so it prints indented under the filter without a column of its
  // own.
  if (!entry.create_error.empty()) row.pins.push_back("(pins' own names unknown: " + entry.create_error + ")");
  return row;
}

// list: the table of registered filters, then the other view's.
void PrintListTable(const std::vector<Entry>& entries) {
  if (entries.empty()) {
    PrintText(stdout, "No filters are registered in the %s view, %s (registry file: %s).\n",
              ViewName(View::kOwnView).c_str(), ViewKey(View::kOwnView).c_str(), RegistryFileForDisplay().c_str());
    PrintOtherView();
    return;
  }
  std::vector<Row> rows;
  for (const Entry& entry : entries) rows.push_back(TableRow(entry));
  const Row heading{"NAME", "CLASS IDENTIFIER", "MERIT", "MODULE", {}};
  // Start from the headings, so a column is not narrower than its title. The class identifier
  // needs no measuring: braced text is 38 characters, the fixed width used below.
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
      // The empty string padded to the name column puts pins under the class identifier.
      PrintText(stdout, "%-*s  %s\n", static_cast<int>(name_width), "", pin.c_str());
    }
  };
  print(heading);
  for (const Row& row : rows) print(row);
  PrintText(stdout, "%zu filter%s registered in the %s view, %s\n", rows.size(), rows.size() == 1 ? "" : "s",
            ViewName(View::kOwnView).c_str(), ViewKey(View::kOwnView).c_str());
  PrintOtherView();
}

}  // namespace

Result<ListOptions> ParseListOptions(const std::vector<std::string>& args) {
  Result<ReadArgs> read = ReadOptions(args, kListOptions);
  if (!read) return read.TakeError();
  ListOptions options;
  MapperQuestion& question = options.question;
  for (const GivenOption& option : read->options) {
    if (option.Is("--json")) {
      options.json = true;
      continue;
    }
    // Any option but --json counts as a question. So list --json alone gives the full listing,
    // while list --json --type T asks the mapper.
    question.asked = true;
    if (Result<void> asked = AskWith(option, &question); !asked) return asked.TakeError();
  }
  for (const std::string& word : read->words) {
    question.asked = true;
    // Refused because an empty filter means none was given: it would pass the next check and match
    // everything in Wanted.
    if (word.empty()) return UsageFailure("list", "list: an empty filter name");
    if (!question.filter.empty()) return UsageFailure("list", "list: at most one filter name or class identifier");
    question.filter = word;
  }
  return options;
}

int RunList(const ListOptions& options) {
  // The plain-text question needs no registration snapshot, so it is answered before one is read.
  // The JSON form goes on, because MatchJson looks its matches up in the snapshot.
  if (options.question.asked && !options.json) return RunMapperList(options.question);
  std::vector<platform::RegisteredFilter> filters;
  const LONG result = platform::ListRegisteredFilters(&filters);
  if (result != ERROR_SUCCESS) {
    PrintText(stderr, "tacitune: cannot read the filter registrations: %s\n",
              RegistryFailure(result, platform::RegistryRefusal()).c_str());
    return kExitFailure;
  }
  if (options.question.asked) return PrintMapperAnswerJson(options.question, filters);
  std::vector<Entry> entries;
  entries.reserve(filters.size());
  for (const auto& filter : filters) entries.push_back(Examine(filter));
  if (options.json) {
    PrintListJson(entries);
  } else {
    PrintListTable(entries);
  }
  return kExitOk;
}

// The options are spelled out here separately from kListOptions, so a new option has to be added
// in both places. The registry and exit status texts are constants appended at the end.
std::string ListUsage() {
  return std::string(
             "usage: tacitune list [--json]\n"
             "       tacitune list [--json] [--type MAJOR/SUBTYPE] [--min-merit MERIT] [NAME|CLSID]\n\n"
             "Lists every filter the filter mapper knows: name, class identifier, merit,\n"
             "module and pins. Each pin shows its registered name and, when the filter can\n"
             "be created, the name the pin gives itself.\n\n"
             "  --json   one JSON document: {\"registry_file\": PATH, \"filters\": [FILTER...]},\n"
             "           described in tacitune(1)\n\n"
             "Each word size has its own view of the registrations (a 32-bit process uses\n"
             "HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID, as on 64-bit Windows): list says which it\n"
             "shows, then lists the other word size's, which this tool cannot load.\n\n"
             "With a question, asks the filter mapper (IFilterMapper2::EnumMatchingFilters)\n"
             "which filters match, highest merit first:\n\n"
             "  --type MAJOR/SUBTYPE  an output pin of that media type: platform names such\n"
             "                        as MEDIATYPE_Audio/MEDIASUBTYPE_PCM (any case; see\n"
             "                        'tacitune help types'), class identifiers, or * for any\n"
             "  --min-merit MERIT     at least that merit: a decimal number, a hex number\n"
             "                        with 0x, or a MERIT_ name (MERIT_PREFERRED,\n"
             "                        MERIT_NORMAL, MERIT_UNLIKELY, MERIT_DO_NOT_USE,\n"
             "                        MERIT_SW_COMPRESSOR, MERIT_HW_COMPRESSOR)\n"
             "  NAME|CLSID            only the filter of that name or class identifier;\n"
             "                        exit status 1 when no filter matches\n"
             "  --json                the question and the matching FILTER objects as JSON\n\n"
             "Options take their value as --type=VALUE or --type VALUE; use -- before a\n"
             "NAME that starts with '-'.\n\n") +
         kRegistryText + "\n" + kExitText;
}

}  // namespace tacitune::host
