// Reading a command's words as getopt_long does, against the command's own
// table of option rules; and the one form of a usage error. Knows no
// command: each command's file holds its rules and what its options mean.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "kit/result.h"

namespace tacitune::host {

// One option a command takes: its long and short spellings, whether it
// takes a value, and what to say when the value is missing.
struct OptionRule {
  const char* long_name;
  char short_name;  // 0 for none
  bool takes_value;
  const char* missing;  // "needs a file name", said after the option's spelling
};

// An option as given: the rule it matched, how it was spelled, its value.
struct GivenOption {
  const OptionRule* rule;
  std::string spelled;
  std::string value;

  bool Is(const char* long_name) const;
};

struct ReadArgs {
  std::vector<GivenOption> options;
  std::vector<std::string> words;  // the words that are no option, in order
};

// Reads `args` (args[0] the command's name) as getopt_long does: "--name=value"
// or "--name value", "-xVALUE" or "-x VALUE", short flags bundled ("-qx"),
// "--" ends the options. A value given to a flag, in any spelling, is
// refused in one message. Fails with a usage failure for the command.
Result<ReadArgs> ReadOptions(const std::vector<std::string>& args, std::span<const OptionRule> rules);

// A usage error: one line, "MESSAGE (see 'tacitune help TOPIC')", TOPIC
// being the command whose help the hint points at, empty for the overview.
// Printed after "tacitune: " on standard error; the tool then exits 2.
Failure UsageFailure(const std::string& topic, const std::string& message);
// "COMMAND: unexpected argument 'ARG'".
Failure Unexpected(const std::string& command, const std::string& arg);
// "COMMAND: SPELLED MISSING", with the option's rule's words for a missing value.
Failure MissingValue(const std::string& command, const GivenOption& option);

}  // namespace tacitune::host
