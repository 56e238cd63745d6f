/*
 * Turns the tool's arguments into a command that is ready to run, driven by one constant table.
 * The arguments are first reduced to a table row and its words, then the row's parse function
 * binds the parsed options to the matching runner; nothing is run here. Failures come back as the
 * error side of a Result, so a caller gets either a complete run or one usage error. Row pointers
 * handed out refer into the static table and stay valid for the life of the program.
 */
#include "tools/commands.h"

#include "tools/check/check_command.h"
#include "tools/describe_command.h"
#include "tools/help_command.h"
#include "tools/list_command.h"
#include "tools/register_command.h"
#include "tools/render_command.h"
#include "tools/version_command.h"

namespace tacitune::host {

namespace {

// The one list of the tool's commands.
constexpr CommandRow kCommands[] = {
    {.name = "register",
     .overview = "  register [MODULE]     register the filter module (default: the one beside this tool)\n",
     .options = {},
     .parse = Bound<ParseRegistrationOptions, RunRegistration>,
     .usage = RegisterUsage,
     .output_is_result = false,
     .uses_com = true},
    {.name = "unregister",
     .overview = "  unregister [MODULE]   remove its registration\n",
     .options = {},
     .parse = Bound<ParseRegistrationOptions, RunRegistration>,
     .usage = UnregisterUsage,
     .output_is_result = false,
     .uses_com = true},
    {.name = "list",
     .overview = "  list [--json]         list every filter the filter mapper knows\n"
                 "  list [--json] [--type MAJOR/SUBTYPE] [--min-merit MERIT] [NAME|CLSID]\n"
                 "                        ask the filter mapper which filters match\n",
     .options = kListOptions,
     .parse = Bound<ParseListOptions, RunList>,
     .usage = ListUsage,
     .output_is_result = true,
     .uses_com = true},
    {.name = "inspect",
     .overview = "  inspect [--json] [CLSID|MODULE|NAME]\n"
                 "                        create the filter and show its interfaces, pins and media types\n",
     .options = kInspectOptions,
     .parse = Bound<ParseInspectOptions, RunInspect>,
     .usage = InspectUsage,
     .output_is_result = true,
     .uses_com = true},
    {.name = "render",
     .overview = "  render [-o FILE | -o - | --null] [--seconds S] [--realtime] [--module PATH] [-q]\n"
                 "                        play the silence source into a sink: a WAV file (silence.wav),\n"
                 "                        raw PCM on standard output (-o -), or nowhere (--null);\n"
                 "                        S from 0 to 2147483.647 seconds (90.5, 500ms, 2h, 1:30.5)\n",
     .options = kRenderOptions,
     .parse = Bound<ParseRenderOptions, RunRender>,
     .usage = RenderUsage,
     .output_is_result = false,  // the output is the WAV file; standard output only a report
     .uses_com = true},
    {.name = "check",
     .overview = "  check [--json] [--junit FILE] [--only GROUP|ID] [--fatal LEVEL] [--expect FILE]\n"
                 "        [MODULE|CLSID|NAME]\n"
                 "                        drive a source filter module through the rules a graph relies on\n",
     .options = check::kCheckOptions,
     .parse = Bound<check::ParseCheckOptions, RunCheck>,
     .usage = check::CheckUsage,
     .output_is_result = true,
     .uses_com = false},  // each check initialises COM in a process of its own
    {.name = "help",
     .overview = "  help [COMMAND|types]  show this text, the usage of COMMAND, or the media type names\n",
     .options = {},
     .parse = Bound<ParseHelpOptions, RunHelp>,
     .usage = HelpUsage,
     .output_is_result = true,
     .uses_com = false},
    {.name = "version",
     .overview = "  version               show the version, word size, build type and compiler\n",
     .options = {},
     .parse = Bound<ParseVersionOptions, RunVersion>,
     .usage = VersionUsage,
     .output_is_result = true,
     .uses_com = false},
};

bool IsHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// A lone "-" is a plain word, hence the size test, while "--" does count as an option. The answer
// only picks the wording of the message for an unknown first word.
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

// The extern declaration in the header gives this constant and the next external linkage; a const
// pointer at namespace scope would otherwise be private to this file.
const char* const kRegistryText =
    "The registry is one text file: $TACITUNE_REGISTRY if set, otherwise\n"
    "$XDG_DATA_HOME/tacitune/registry.reg (when XDG_DATA_HOME is an absolute path),\n"
    "otherwise ~/.local/share/tacitune/registry.reg.\n";

const char* const kExitText =
    "Exit status: 0 success; 1 the operation failed (the message names the result\n"
    "code); 2 usage error; 128+N a render stopped by signal N (130 for Ctrl-C).\n";

std::span<const CommandRow> Commands() { return kCommands; }

// The match is exact and case-sensitive. `name` is a string_view, so the comparison looks at the
// characters and not at pointers.
const CommandRow* FindCommand(std::string_view name) {
  for (const CommandRow& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Every successful return carries a non-null command and has that command's name in args[0], which
// is the form the row parsers take.
Result<CommandWords> FindCommandWords(const std::vector<std::string>& given) {
  // `tacitune -- COMMAND`: the "--" ends the tool's own (absent) options.
  std::vector<std::string> args(given.begin() + (!given.empty() && given[0] == "--" ? 1 : 0), given.end());
  // This also covers a lone "--": the copy then starts at the end of `given` and is empty.
  if (args.empty()) return UsageFailure("", "no command given");
  // The tool's own options stand for their commands, and take nothing more.
  if (IsHelpOption(args[0]) || args[0] == "--version") {
    const char* name = args[0] == "--version" ? "version" : "help";
    // A further word is refused, not passed on: `--help render` is a usage error, although `help
    // render` is a command.
    if (args.size() > 1) return Unexpected(name, args[1]);
    // Both names must remain rows of kCommands. Otherwise the lookup gives null, which
    // ParseCommandLine would dereference.
    return CommandWords{FindCommand(name), {name}};
  }
  const CommandRow* command = FindCommand(args[0]);
  if (!command) {
    return UsageFailure(
        "", LooksLikeOption(args[0]) ? "unknown option '" + args[0] + "'" : "unknown command '" + args[0] + "'");
  }
  // `tacitune COMMAND --help` (or -h) anywhere before "--" asks for that
  // command's usage, `help` too; it wins over any mistake beside it.
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    // The words are replaced, not extended: `render --null -h` becomes {"help", "render"}, so
    // render's parser never sees the rest. The scan does not know which options take values, so a
    // -h in a value's place asks for help as well.
    if (IsHelpOption(args[i])) return CommandWords{FindCommand("help"), {"help", command->name}};
  }
  // `command` points into the table and not into `args`, so moving the words away leaves it valid.
  return CommandWords{command, std::move(args)};
}

Result<CommandRun> ParseCommandLine(const std::vector<std::string>& given) {
  Result<CommandWords> words = FindCommandWords(given);
  if (!words) return words.TakeError();
  Result<CommandRun> run = words->command->parse(words->args);
  // Bound does not know which row it serves, so the row is filled in here, and only on success,
  // when there is a run to fill in.
  if (run) run->command = words->command;
  return run;
}

}  // namespace tacitune::host
