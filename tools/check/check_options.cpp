/*
 * Turns the words after `tacitune check` into a CheckOptions value and decides which checks that
 * value selects. ParseCheckOptions lets ReadOptions sort the arguments by the kCheckOptions table,
 * then passes each option to Apply, which validates its value and stores it; the first bad value
 * ends the parse with a usage failure. Names given to --only are looked up in the registry during
 * the parse, so Selected needs no case for an unknown name.
 */
#include "tools/check/check_options.h"

#include <cstdlib>

#include "tools/text.h"

namespace tacitune::host::check {
namespace {

Failure CheckUsageFailure(const std::string& message) { return UsageFailure("check", "check: " + message); }

// Called once per option in the order read, so a repeated --fatal or --timeout keeps its last
// value, while a repeated --only adds to the list.
Result<void> Apply(CheckOptions& options, const GivenOption& option) {
  const std::string& value = option.value;
  if (option.Is("--clsid")) {
    const auto clsid = ParseGuid(value);
    if (!clsid) return CheckUsageFailure("--clsid: '" + value + "' is not a class identifier");
    options.clsid = *clsid;
  } else if (option.Is("--junit") || option.Is("--expect")) {
    // An empty name is refused because an empty string in either field already means that the
    // option was not given.
    if (value.empty()) return MissingValue("check", option);
    (option.Is("--junit") ? options.junit_file : options.expect_file) = value;
  } else if (option.Is("--fatal")) {
    if (value == "critical") {
      options.fatal = Severity::kCritical;
    } else if (value == "warning") {
      options.fatal = Severity::kWarning;
    } else {
      return CheckUsageFailure("--fatal takes critical or warning, not '" + value + "'");
    }
  } else if (option.Is("--timeout")) {
    char* end = nullptr;
    const unsigned long ms = value.empty() ? 0 : std::strtoul(value.c_str(), &end, 10);
    // The empty test comes first because `end` is still null then. A leading '-' is refused by
    // itself, since strtoul accepts the sign and wraps the number to an unsigned one. "250x" stops
    // at the 'x' and fails; a number too large for strtoul comes back as ULONG_MAX and fails the
    // upper bound.
    if (value.empty() || *end != '\0' || value[0] == '-' || ms == 0 || ms > 600000) {
      return CheckUsageFailure("--timeout takes milliseconds from 1 to 600000, not '" + value + "'");
    }
    options.timeout_ms = static_cast<unsigned>(ms);
  } else if (option.Is("--only")) {
    // For "pins,leaks" the first comma is at 4, giving "pins" and a new start of 5; no comma
    // follows, so the rest, "leaks", is the last item. "pins," leaves an empty last item, which
    // names nothing and is refused.
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!GroupByName(item) && !FindCheck(item))
        return CheckUsageFailure("--only: no group or check named '" + item + "'");
      options.only.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (option.Is("--json")) {
    options.json = true;
  } else if (option.Is("--verbose")) {
    options.verbose = true;
  } else if (option.Is("--list")) {
    options.list = true;
  }
  return Success();
}

}  // namespace

Result<CheckOptions> ParseCheckOptions(const std::vector<std::string>& args) {
  Result<ReadArgs> read = ReadOptions(args, kCheckOptions);
  if (!read) return read.TakeError();
  if (read->words.size() > 1) return Unexpected("check", read->words[1]);
  CheckOptions options;
  if (!read->words.empty()) options.subject = read->words[0];
  for (const GivenOption& option : read->options) {
    if (Result<void> applied = Apply(options, option); !applied) return applied.TakeError();
  }
  return options;
}

// An item may name one check or a whole group, and one match is enough, so overlapping items do no
// harm.
bool Selected(const CheckOptions& options, const CheckDefinition& check) {
  if (options.only.empty()) return true;
  for (const std::string& item : options.only) {
    if (item == check.id) return true;
    if (auto group = GroupByName(item); group && *group == check.group) return true;
  }
  return false;
}

// Written by hand: a new option needs a row in kCheckOptions, a branch in Apply and its lines
// here, and the groups listed must match the registry's names.
std::string CheckUsage() {
  return "usage: tacitune check [MODULE | CLSID | NAME] [--clsid CLSID] [--json] [--junit FILE]\n"
         "                      [--only GROUP|ID] [--fatal critical|warning] [--expect FILE]\n"
         "                      [--timeout MS] [-v]\n"
         "       tacitune check --list\n"
         "\n"
         "Drives every filter the module serves (or the one --clsid names) through the\n"
         "rules a graph relies on, each check in a process of its own under a watchdog,\n"
         "and reports each check: PASS, FAIL with what was expected and seen and the\n"
         "calls that led there, or SKIP with why.\n"
         "\n"
         "  MODULE            a module file (default: the module beside the tool)\n"
         "  CLSID, NAME       a registered filter, by class identifier or name\n"
         "  --clsid CLSID     only this class of the module\n"
         "  --json            one JSON document on standard output\n"
         "  --junit FILE      a JUnit XML report into FILE as well\n"
         "  --only GROUP|ID   only these groups or checks (repeat, or separate with commas);\n"
         "                    groups: module objects filter pins stream peer leaks\n"
         "  --fatal LEVEL     which failures fail the run: critical (default) or warning\n"
         "  --expect FILE     known failures, one check identifier a line (# comments):\n"
         "                    they do not fail the run, and one that passes is reported\n"
         "  --timeout MS      every check's bound instead of its own\n"
         "  -v, --verbose     every call of every check\n"
         "  --list            every check's identifier, severity and rule, and nothing run\n"
         "\n"
         "Exit status: 0 when nothing fatal failed, 1 when something did, 2 for a usage error.\n";
}

}  // namespace tacitune::host::check
