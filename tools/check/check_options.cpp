#include "tools/check/check_options.h"

#include <cstdlib>

#include "tools/text.h"

namespace tacitune::host::check {
namespace {

bool TakesValue(const std::string& name) {
  return name == "--clsid" || name == "--junit" || name == "--only" || name == "--fatal" || name == "--expect" ||
         name == "--timeout";
}

Result<void> Apply(CheckOptions& options, const std::string& name, const std::string& value) {
  if (name == "--clsid") {
    const auto clsid = ParseGuid(value);
    if (!clsid) return Fail("--clsid: '" + value + "' is not a class identifier");
    options.clsid = *clsid;
  } else if (name == "--junit") {
    if (value.empty()) return Fail(std::string("--junit needs a file name"));
    options.junit_file = value;
  } else if (name == "--expect") {
    if (value.empty()) return Fail(std::string("--expect needs a file name"));
    options.expect_file = value;
  } else if (name == "--fatal") {
    if (value == "critical") {
      options.fatal = Severity::kCritical;
    } else if (value == "warning") {
      options.fatal = Severity::kWarning;
    } else {
      return Fail("--fatal takes critical or warning, not '" + value + "'");
    }
  } else if (name == "--timeout") {
    char* end = nullptr;
    const unsigned long ms = value.empty() ? 0 : std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || value[0] == '-' || ms == 0 || ms > 600000) {
      return Fail("--timeout takes milliseconds from 1 to 600000, not '" + value + "'");
    }
    options.timeout_ms = static_cast<unsigned>(ms);
  } else if (name == "--only") {
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!GroupByName(item) && !FindCheck(item)) return Fail("--only: no group or check named '" + item + "'");
      options.only.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return Success();
}

}  // namespace

Result<CheckOptions> ParseCheckOptions(const std::vector<std::string>& args) {
  CheckOptions options;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!options.subject.empty()) return Fail("unexpected argument '" + arg + "'");
      options.subject = arg;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      if (!TakesValue(name)) {
        if (name == "--json" || name == "--verbose" || name == "--help" || name == "--list")
          return Fail(name + " takes no value");
        return Fail("unknown option '" + name + "'");
      }
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail(name + " needs a value");
      }
      if (auto applied = Apply(options, name, value); !applied) return applied.TakeError();
    } else {
      return Fail("unknown option '" + arg + "'");
    }
  }
  return options;
}

bool Selected(const CheckOptions& options, const CheckDefinition& check) {
  if (options.only.empty()) return true;
  for (const std::string& item : options.only) {
    if (item == check.id) return true;
    if (auto group = GroupByName(item); group && *group == check.group) return true;
  }
  return false;
}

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
