// The tool's commands, as one table: each row says everything the help, the
// command line, main and the tests know of a command. Adding a command is a
// row in kCommands (commands.cpp) and its own files (tools/NAME_command.* or
// a folder of its own below tools/, which the build takes in): an options
// struct, its OptionRule table, a parser, a runner and a usage text. The
// completion (share/tacitune.bash) and the manual page (share/tacitune.1)
// are files; command_table_test fails until they show the new row.
//
// A runner returns the process exit code: 0 on success, 1 when the
// operation failed (with a message on standard error), 128 + N for a render
// stopped by signal N. A parser fails with a UsageFailure (command_line.h),
// after which the tool exits 2.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "tools/command_line.h"

namespace tacitune::host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CommandRow;

// A command read from its words, bound to its options, ready to run.
struct CommandRun {
  const CommandRow* command = nullptr;
  std::function<int()> run;
  // Things the user should hear about the command line itself (a length
  // that was rounded), for standard error.
  std::vector<std::string> notes;
  // No notes on standard error (render -q).
  bool quiet = false;
};

struct CommandRow {
  const char* name;
  // Its lines in the overview of `tacitune help`, each ending in a newline.
  const char* overview;
  // The options it takes (the parser reads with them; the completion and
  // the manual page are checked against them).
  std::span<const OptionRule> options;
  // Reads the command's words (args[0] its name) into a run.
  Result<CommandRun> (*parse)(const std::vector<std::string>& args);
  // The text of `tacitune help NAME` and `tacitune NAME --help`.
  std::string (*usage)();
  // Whether standard output is the command's result (a listing, a
  // description, the help), so that losing it is a failure; else it is only
  // a report of what was done (register; render reports on standard error).
  bool output_is_result;
  // Whether it runs with COM initialised and the registry file settled.
  bool uses_com;
};

// Every command, in the order the overview and the completion show them.
std::span<const CommandRow> Commands();
// The command called `name`, or null.
const CommandRow* FindCommand(std::string_view name);

// A parser for a row: `kParse` reads the command's own options struct,
// `kRun` runs with it. An options struct with `notes` or `quiet` hands them
// to main.
template <auto kParse, auto kRun>
Result<CommandRun> Bound(const std::vector<std::string>& args) {
  auto options = kParse(args);
  if (!options) return options.TakeError();
  CommandRun command;
  if constexpr (requires { options->notes; }) command.notes = options->notes;
  if constexpr (requires { options->quiet; }) command.quiet = options->quiet;
  command.run = [parsed = options.Take()] { return kRun(parsed); };
  return command;
}

// The tool's arguments (argv[0] excluded) as the command and its words:
// `tacitune -- COMMAND` drops the "--", `--help`, `-h` and `--version` stand
// for their commands, and `COMMAND --help` (or -h) anywhere before "--"
// becomes `help COMMAND`. A usage failure for no or an unknown command.
struct CommandWords {
  const CommandRow* command;
  std::vector<std::string> args;  // args[0] is the command's name
};
Result<CommandWords> FindCommandWords(const std::vector<std::string>& given);

// FindCommandWords, then the command's own parser. Never throws.
Result<CommandRun> ParseCommandLine(const std::vector<std::string>& given);

// Where the registry is and what the exit status means, as the end of every
// command's usage says it.
extern const char* const kRegistryText;
extern const char* const kExitText;

}  // namespace tacitune::host
