// The options of `tacitune check`, read as getopt_long reads them
// (--name=value or --name value, -v, -- ends the options).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "platform/types.h"
#include "tools/check/check_registry.h"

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
  bool help = false;
  bool list = false;        // --list: every check's identifier, severity and rule
  unsigned timeout_ms = 0;  // --timeout MS: every check's bound; 0 keeps each check's own
};

// `args` are the words after "check". A failure's message is the usage
// error's text.
Result<CheckOptions> ParseCheckOptions(const std::vector<std::string>& args);

// Whether `check` is among those --only selects (all when none).
bool Selected(const CheckOptions& options, const CheckDefinition& check);

std::string CheckUsage();

}  // namespace tacitune::host::check
