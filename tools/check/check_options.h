// The options of `tacitune check`, read by the tool's option reader as
// every command's are (--name=value or --name value, -v, -- ends the
// options).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "platform/types.h"
#include "tools/check/check_registry.h"
#include "tools/command_line.h"

namespace tacitune::host::check {

struct CheckOptions {
  std::string subject;                   // MODULE, CLSID or NAME; empty: the module beside the tool
  std::optional<CLSID> clsid;            // --clsid: only this class of the module
  bool json = false;                     // --json: the JSON document on standard output
  std::string junit_file;                // --junit FILE
  std::vector<std::string> only;         // --only GROUP|ID, repeatable, or comma-separated
  Severity fatal = Severity::kCritical;  // --fatal critical|warning
  std::string expect_file;               // --expect FILE
  bool verbose = false;                  // -v: every call of every check
  bool list = false;                     // --list: every check's identifier, severity and rule
  unsigned timeout_ms = 0;               // --timeout MS: every check's bound; 0 keeps each check's own
};

inline constexpr OptionRule kCheckOptions[] = {
    {"--clsid", 0, true, "needs a class identifier"},
    {"--json", 0, false, nullptr},
    {"--junit", 0, true, "needs a file name"},
    {"--only", 0, true, "needs a group or a check identifier"},
    {"--fatal", 0, true, "needs critical or warning"},
    {"--expect", 0, true, "needs a file name"},
    {"--timeout", 0, true, "needs milliseconds"},
    {"--verbose", 'v', false, nullptr},
    {"--list", 0, false, nullptr},
};

// `args[0]` is "check", the rest its words. Fails with a usage failure.
Result<CheckOptions> ParseCheckOptions(const std::vector<std::string>& args);

// Whether `check` is among those --only selects (all when none).
bool Selected(const CheckOptions& options, const CheckDefinition& check);

std::string CheckUsage();

}  // namespace tacitune::host::check
