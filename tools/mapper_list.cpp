/*
 * Puts a question to the filter mapper and reports the filters it finds. AskMapper runs the
 * enumeration, reads each moniker's property bag into a MapperMatch and keeps those that fit the
 * requested name or class identifier, a test made here and not by the mapper. RunMapperList prints
 * the answer as a table; the JSON form of list uses AskMapper and QuestionJson instead.
 * ParseOutputType turns the typed media type into the pair of identifiers the question carries.
 */
#include "tools/mapper_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/filter_description.h"
#include "tools/hresult_names.h"
#include "tools/json_text.h"
#include "tools/known_guids.h"
#include "tools/merit_names.h"
#include "tools/registry_reader.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

// An asterisk becomes GUID_NULL, which the mapper takes as any type. Names are tried before
// identifier text, and nothing is returned when neither fits.
std::optional<GUID> ParseTypeMember(const std::string& text) {
  if (text == "*") return GUID_NULL;
  if (auto named = GuidByNameAnyCase(text)) return named;
  return ParseGuid(text);
}

using Found = MapperMatch;

// Gives nothing when the property cannot be read, is not a string or is null. The text is copied
// out before VariantClear, which frees the string.
std::optional<std::string> ReadText(IPropertyBag* bag, const char16_t* property) {
  VARIANT value;
  VariantInit(&value);
  std::optional<std::string> text;
  if (SUCCEEDED(bag->Read(property, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr) {
    text = Narrow(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
  }
  VariantClear(&value);
  return text;
}

// The merit from the platform's packed registration: a version-1 record
// starts with its version and then its merit, 32-bit little-endian each.
std::optional<DWORD> ReadMerit(IPropertyBag* bag) {
  VARIANT value;
  VariantInit(&value);
  std::optional<DWORD> merit;
  if (SUCCEEDED(bag->Read(u"FilterData", &value, nullptr)) && value.vt == (VT_ARRAY | VT_UI1) &&
      value.parray != nullptr && value.parray->rgsabound[0].cElements >= 8) {
    const auto* bytes = static_cast<const unsigned char*>(value.parray->pvData);
    DWORD version = 0, read = 0;
    // The loops run from the high byte down. Bytes 01 00 00 00 00 00 60 00 give version 1 and
    // merit 0x00600000. Another version leaves the merit unknown, since the layout is relied on
    // for version 1 alone.
    for (int i = 3; i >= 0; --i) version = version << 8 | bytes[i];
    for (int i = 7; i >= 4; --i) read = read << 8 | bytes[i];
    if (version == 1) merit = read;
  }
  VariantClear(&value);
  return merit;
}

// Filter text that parses as an identifier is compared with the class identifier alone, not with
// the name. Otherwise the whole name has to match, ignoring ASCII case: tacitune finds Tacitune
// but not Tacitune 2. An empty filter accepts everything.
bool Wanted(const Found& found, const std::string& filter) {
  if (filter.empty()) return true;
  if (const auto id = ParseGuid(filter)) return found.clsid && *found.clsid == *id;
  if (found.name.size() != filter.size()) return false;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(found.name[i]) != lower(filter[i])) return false;
  }
  return true;
}

// IFilterMapper2::EnumMatchingFilters asked the question.
Result<RefPtr<IEnumMoniker>> EnumerateMatches(const MapperQuestion& question) {
  RefPtr<IFilterMapper2> mapper;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.PutVoid());
  if (FAILED(hr)) return Failure{hr, "cannot create the filter mapper: " + DescribeHresult(hr)};
  // One major and subtype pair, laid out flat as the call expects; the count passed below is in
  // pairs, so it is 1 for both elements.
  GUID types[2] = {GUID_NULL, GUID_NULL};
  if (question.output_type) {
    types[0] = question.output_type->first;
    types[1] = question.output_type->second;
  }
  RefPtr<IEnumMoniker> monikers;
  // Exact matching is off, so wildcards count as matches. No input pin is asked for, and an output
  // pin only when a type was given.
  hr = mapper->EnumMatchingFilters(monikers.Put(), 0, FALSE, question.minimum_merit, FALSE, 0, nullptr, nullptr,
                                   nullptr, FALSE, question.output_type.has_value(), question.output_type ? 1 : 0,
                                   question.output_type ? types : nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    // A refused registry file is said as every command says it.
    const Result<void> usable = CheckRegistryFile();
    return Failure{
        hr, "the filter mapper cannot enumerate filters: " + (usable ? DescribeHresult(hr) : usable.Error().message)};
  }
  return monikers;
}

// What a found filter's property bag says of it.
Found ReadMatch(IMoniker* moniker) {
  RefPtr<IPropertyBag> bag;
  Found entry;
  if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
    // Each property has its own fallback, so one missing value does not lose the others. The
    // placeholder for CLSID is not an identifier, so ParseGuid leaves clsid empty.
    entry.name = ReadText(bag.Get(), u"FriendlyName").value_or("(unnamed)");
    entry.clsid_text = ReadText(bag.Get(), u"CLSID").value_or("(no class identifier)");
    entry.clsid = ParseGuid(entry.clsid_text);
    entry.merit = ReadMerit(bag.Get());
  }
  return entry;
}

}  // namespace

Result<std::pair<GUID, GUID>> ParseOutputType(const std::string& text) {
  const auto slash = text.find('/');
  // This message has to begin with "wants", because AskWith in the list command picks the help
  // topic by that word.
  if (slash == std::string::npos) return Fail("wants MAJOR/SUBTYPE, for example MEDIATYPE_Audio/MEDIASUBTYPE_PCM");
  const std::string major_text = text.substr(0, slash);
  const std::string subtype_text = text.substr(slash + 1);
  const auto major = ParseTypeMember(major_text);
  const auto subtype = ParseTypeMember(subtype_text);
  if (!major || !subtype) {
    return Fail(std::string("'") + text + "': " + (!major ? "unknown major type '" + major_text + "'" : "") +
                (!major && !subtype ? ", " : "") + (!subtype ? "unknown subtype '" + subtype_text + "'" : ""));
  }
  return std::pair{*major, *subtype};
}

Result<std::vector<MapperMatch>> AskMapper(const MapperQuestion& question) {
  Result<RefPtr<IEnumMoniker>> monikers = EnumerateMatches(question);
  if (!monikers) return monikers.TakeError();
  std::vector<Found> found;
  RefPtr<IMoniker> moniker;
  HRESULT hr;
  // Next returns S_FALSE at the end, which stops the loop without being a failure. An error
  // partway discards what was collected and is reported below.
  while ((hr = (*monikers)->Next(1, moniker.Put(), nullptr)) == S_OK) {
    Found entry = ReadMatch(moniker.Get());
    if (Wanted(entry, question.filter)) found.push_back(std::move(entry));
  }
  if (FAILED(hr)) return Failure{hr, "the filter mapper's enumeration failed: " + DescribeHresult(hr)};
  // A question that names one filter asks whether it is there: no is a
  // failure, as for gst-inspect.
  if (found.empty() && !question.filter.empty()) {
    return Fail("list: no filter named or identified as '" + question.filter +
                "' matches (registry file: " + RegistryFileForDisplay() + ")");
  }
  return found;
}

Json QuestionJson(const MapperQuestion& question) {
  Json type = Json::Null();
  if (question.output_type) {
    type = Json::Object()
               .Set("major_type", GuidJson(question.output_type->first))
               .Set("subtype", GuidJson(question.output_type->second));
  }
  return Json::Object()
      .Set("output_type", std::move(type))
      .Set("min_merit", Json::Number(question.minimum_merit))
      .Set("filter", question.filter.empty() ? Json::Null() : Json::String(question.filter));
}

int RunMapperList(const MapperQuestion& question) {
  Result<std::vector<MapperMatch>> answer = AskMapper(question);
  if (!answer) {
    PrintText(stderr, "tacitune: %s\n", answer.Error().message.c_str());
    return kExitFailure;
  }
  std::vector<MapperMatch>& found = *answer;
  if (found.empty()) {
    // Reached only for a question without a filter name, since AskMapper fails when a named one is
    // not found. Finding nothing is then a valid answer, hence the success status.
    PrintText(stdout, "The filter mapper finds no matching filter.\n");
    return kExitOk;
  }
  // Escaped before the columns are measured, so that they line up as printed.
  for (Found& entry : found) {
    entry.name = Printable(entry.name);
    entry.clsid_text = Printable(entry.clsid_text);
  }
  // Four is the length of the heading NAME.
  std::size_t name_width = 4;
  for (const Found& entry : found) name_width = std::max(name_width, entry.name.size());
  PrintText(stdout, "%-*s  %-38s  %-32s  %s\n", static_cast<int>(name_width), "NAME", "CLASS IDENTIFIER", "MERIT",
            "MODULE");
  for (const Found& entry : found) {
    const std::string merit = entry.merit ? DescribeMerit(*entry.merit) : "(unknown)";
    const std::string module = entry.clsid ? ReadClassKeys(*entry.clsid).server.value_or("(no InprocServer32 key)")
                                           : "(no InprocServer32 key)";
    PrintText(stdout, "%-*s  %-38s  %-32s  %s\n", static_cast<int>(name_width), entry.name.c_str(),
              entry.clsid_text.c_str(), merit.c_str(), module.c_str());
  }
  // Nothing here sorts: the wording rests on the order in which the mapper enumerates.
  PrintText(stdout, "%zu matching filter%s, highest merit first\n", found.size(), found.size() == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace tacitune::host
