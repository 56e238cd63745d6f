/*
 * Turns the argument vector into an Options value or a UsageError, and holds the usage texts and
 * the conversion between decimal seconds and milliseconds. ParseCommandLine picks the command from
 * the first word, sets options.command and passes the options to ParseRender or ParseSimple; list
 * first divides its words between ParseMapperQuestion and ParseSimple. Parsing stops at the first
 * error and returns it as a value, so nothing here prints or exits. The topic in a UsageError
 * becomes the hint that UsageErrorLine writes.
 */
#include "tools/command_line.h"

#include <optional>

namespace tacitune::host {

namespace {

// ParseCommandLine takes a listed word that has no branch of its own for unregister, so a new name
// here needs a branch there too.
constexpr const char* kCommands[] = {"register", "unregister", "list", "inspect", "render", "help", "version"};

// Splits "--name=value" into name and value; other words stay whole.
struct Word {
  std::string name;
  std::optional<std::string> inline_value;
};

// Splits at the first '=', so "--output=a=b" has the value "a=b". A short option is not split:
// "-o=x" stays whole and ends up as an unknown option in ParseRender.
Word SplitWord(const std::string& arg) {
  if (arg.rfind("--", 0) == 0) {
    const auto eq = arg.find('=');
    if (eq != std::string::npos) return {arg.substr(0, eq), arg.substr(eq + 1)};
  }
  return {arg, std::nullopt};
}

// A lone "-" does not count as an option, so ParseSimple takes it as a plain word.
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

UsageError Unexpected(const std::string& command, const std::string& arg) {
  return UsageError{command + ": unexpected argument '" + arg + "'", command};
}

UsageError UnknownOption(const std::string& command, const std::string& arg) {
  return UsageError{command + ": unknown option '" + arg + "'", command};
}

// Reads from index 1, as args[0] is the command itself. Options are filled in from left to right,
// so when one is repeated the last one wins.
std::variant<Options, UsageError> ParseRender(const std::vector<std::string>& args, Options options) {
  // options.output holds just the latest choice, so these two flags remember that both kinds were
  // asked for, in whichever order.
  bool output_given = false;
  bool null_given = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const Word word = SplitWord(args[i]);
    // The option's value: after '=' or in the next word.
    auto value = [&]() -> std::optional<std::string> {
      // An inline value goes first. The next word is taken whatever it looks like, which is what
      // lets "-o -" through.
      if (word.inline_value) return word.inline_value;
      if (i + 1 >= args.size()) return std::nullopt;
      // Moves the loop's own index, so the value is not read again as an option.
      return args[++i];
    };
    auto no_value = [&]() -> std::optional<UsageError> {
      if (word.inline_value) return UsageError{"render: " + word.name + " takes no value", "render"};
      return std::nullopt;
    };
    if (word.name == "-o" || word.name == "--output") {
      const auto path = value();
      if (!path || path->empty()) {
        return UsageError{"render: " + word.name + " needs a file name, or - for standard output", "render"};
      }
      output_given = true;
      options.output_path = *path;
      options.output = *path == "-" ? OutputKind::kRawStdout : OutputKind::kWavFile;
    } else if (word.name == "--null") {
      if (auto error = no_value()) return *error;
      null_given = true;
      options.output = OutputKind::kDiscard;
    } else if (word.name == "--seconds" || word.name == "-s") {
      const auto text = value();
      if (!text) return UsageError{"render: " + word.name + " needs a number of seconds", "render"};
      std::int64_t ms = 0;
      bool rounded = false;
      // ParseDecimalSeconds judges the form and this comparison the range, after rounding:
      // "2147483.6474" gives 2147483647 ms and passes, "2147483.6475" rounds up to 2147483648 ms
      // and is refused.
      if (!ParseDecimalSeconds(*text, &ms, &rounded) || ms > kMaxMilliseconds) {
        return UsageError{"render: --seconds wants a decimal number from 0 to 2147483.647, not '" + *text + "'",
                          "render"};
      }
      options.milliseconds = ms;
      // A later --seconds replaces the length, so the note about an earlier one must go:
      // "--seconds 1.0004 --seconds 2" leaves 2000 ms and no note.
      std::erase_if(options.notes, [](const std::string& note) { return note.rfind("--seconds", 0) == 0; });
      if (rounded) {
        options.notes.push_back("--seconds " + *text + " is taken as " + SecondsText(ms) +
                                " s: lengths are whole milliseconds");
      }
    } else if (word.name == "--realtime") {
      if (auto error = no_value()) return *error;
      options.realtime = true;
    } else if (word.name == "-q" || word.name == "--quiet") {
      if (auto error = no_value()) return *error;
      options.quiet = true;
    } else if (word.name == "--module") {
      const auto path = value();
      // An empty path would look the same as no --module, because module_path is empty by default.
      if (!path || path->empty()) return UsageError{"render: --module needs a module file", "render"};
      options.module_path = *path;
    } else if (LooksLikeOption(args[i])) {
      return UnknownOption("render", args[i]);
    } else {
      return Unexpected("render", args[i]);
    }
  }
  if (output_given && null_given) return UsageError{"render: -o and --null exclude each other", "render"};
  return options;
}

// register, unregister, list, inspect, version and help: at most
// `max_targets` plain words, `--json` where `json` allows it, `--` before a
// word that starts with '-'.
std::variant<Options, UsageError> ParseSimple(const std::vector<std::string>& args, Options options, size_t max_targets,
                                              bool json) {
  const std::string& command = args[0];
  std::vector<std::string> targets;
  // Set by the first "--". From then on even "--" is a plain word, so "register -- --" names a
  // module called "--".
  bool words_only = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!words_only && arg == "--") {
      words_only = true;
    } else if (!words_only && json && arg == "--json") {
      options.json = true;
    } else if (!words_only && LooksLikeOption(arg)) {
      return UnknownOption(command, arg);
    } else if (targets.size() == max_targets || arg.empty()) {
      // With max_targets 0 the first plain word ends here. An empty word is refused as well,
      // because an empty target or help_topic stands for the default.
      return Unexpected(command, arg);
    } else {
      targets.push_back(arg);
    }
  }
  if (!targets.empty()) {
    // Callers must set options.command before the call. They pass a max_targets of 0 or 1, so
    // targets[0] is the only word there can be.
    if (options.command == Command::kHelp) {
      options.help_topic = targets[0];
    } else {
      options.target = targets[0];
    }
  }
  return options;
}

}  // namespace

// Works on the digits in integers, so no binary fraction can shift a rounding. The outputs are
// written only on success, and a true result says nothing about the range: the caller compares
// with kMaxMilliseconds.
bool ParseDecimalSeconds(const std::string& text, std::int64_t* milliseconds, bool* rounded) {
  const auto point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text. A second point lands in the
  // fraction, where the digit test refuses it.
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  // An empty half passes digits(), which admits "2." and ".25"; the last test keeps out "" and
  // ".".
  if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty())) return false;
  // Leading zeros carry nothing; anything longer than this is out of range.
  const auto first = whole.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? std::string() : whole.substr(first);
  std::int64_t ms = 0;
  // Ten digits times 1000 still fit in 64 bits, while a longer number might overflow. It becomes
  // one more than the maximum, and as the steps below only add to it, the caller's range check
  // still refuses it.
  if (significant.size() > 10) {
    ms = kMaxMilliseconds + 1;
  } else {
    for (const char c : significant) ms = ms * 10 + (c - '0');
    ms *= 1000;
  }
  // The first three digits count 100, 10 and 1 ms and missing ones count 0: "2.5" gives 2000 + 500
  // = 2500.
  for (size_t i = 0; i < 3; ++i) ms += (i < fraction.size() ? fraction[i] - '0' : 0) * (i == 0 ? 100 : i == 1 ? 10 : 1);
  const std::string below = fraction.size() > 3 ? fraction.substr(3) : std::string();
  // The first digit below a millisecond decides alone, and the carry may run into the seconds:
  // "0.9995" gives 999 + 1 = 1000. Zeros below do not count as rounding, but "0.00049" does,
  // though it gives 0.
  if (!below.empty() && below[0] >= '5') ++ms;
  *rounded = below.find_first_not_of('0') != std::string::npos;
  *milliseconds = ms;
  return true;
}

std::string SecondsText(std::int64_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const std::int64_t rest = milliseconds % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros that to_string would drop: for 2050 the rest 50 becomes
    // "1050", then "050", then "05", and the result is "2.05". A rest other than 0 has a digit
    // that stops the loop below.
    std::string digits = std::to_string(1000 + rest).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

bool IsCommand(const std::string& name) {
  for (const char* command : kCommands) {
    if (name == command) return true;
  }
  return false;
}

// Tests the first word in a fixed order: the dashed forms, then unknown words, then a request for
// help, then the commands one by one. Past the IsCommand test the code relies on a known command.
std::variant<Options, UsageError> ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  if (args.empty()) return UsageError{"no command given", ""};
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    if (args.size() > 1) return Unexpected("help", args[1]);
    // A fresh Options already means the help overview.
    return options;
  }
  if (command == "--version") {
    if (args.size() > 1) return Unexpected("version", args[1]);
    options.command = Command::kVersion;
    return options;
  }
  if (!IsCommand(command)) {
    return UsageError{
        LooksLikeOption(command) ? "unknown option '" + command + "'" : "unknown command '" + command + "'", ""};
  }
  // `tacitune COMMAND --help` (or -h) anywhere asks for that command's usage.
  if (command != "help") {
    // Runs ahead of the command's own parser, so "render --bogus -h" shows the usage and not an
    // error. Stopping at "--" leaves "--help" usable as a module name after it.
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        options.command = Command::kHelp;
        options.help_topic = command;
        return options;
      }
    }
  }
  if (command == "render") {
    options.command = Command::kRender;
    return ParseRender(args, options);
  }
  if (command == "help") {
    options.command = Command::kHelp;
    auto parsed = ParseSimple(args, options, 1, false);
    // An error from ParseSimple and an empty topic both pass through unchanged; only a topic that
    // names no command is turned into an error.
    if (const auto* help = std::get_if<Options>(&parsed);
        help && !help->help_topic.empty() && !IsCommand(help->help_topic)) {
      return UsageError{"help: unknown command '" + help->help_topic + "'", ""};
    }
    return parsed;
  }
  if (command == "version") {
    options.command = Command::kVersion;
    return ParseSimple(args, options, 0, false);
  }
  if (command == "list") {
    options.command = Command::kList;
    // --type, --min-merit and a filter name or class identifier ask the
    // filter mapper; the rest is read as for every command.
    std::vector<std::string> common{args[0]};
    std::vector<std::string> question;
    // Only --json joins the command name for ParseSimple; the other words, "--" included, keep
    // their order in question. That is why ParseSimple gets max_targets 0 below.
    for (size_t i = 1; i < args.size(); ++i) (args[i] == "--json" ? common : question).push_back(args[i]);
    if (auto error = ParseMapperQuestion(question, &options.mapper_question)) return UsageError{*error, "list"};
    auto parsed = ParseSimple(common, options, 0, true);
    // Checked after both parsers are done, since each sees only its own words.
    if (const auto* list = std::get_if<Options>(&parsed); list && list->json && list->mapper_question.asked) {
      return UsageError{"list: --json lists every filter; it does not combine with a question", "list"};
    }
    return parsed;
  }
  if (command == "inspect") {
    options.command = Command::kInspect;
    return ParseSimple(args, options, 1, true);
  }
  options.command = command == "register" ? Command::kRegister : Command::kUnregister;
  return ParseSimple(args, options, 1, false);
}

namespace {

constexpr const char* kRegistryText =
    "The registry is one text file: $TACITUNE_REGISTRY if set, otherwise\n"
    "$XDG_DATA_HOME/tacitune/registry.reg (when XDG_DATA_HOME is an absolute path),\n"
    "otherwise ~/.local/share/tacitune/registry.reg.\n";

// Codes 0, 1 and 2 repeat kExitOk, kExitFailure and kExitUsage from commands.h by hand, so the two
// have to change together.
constexpr const char* kExitText =
    "Exit status: 0 success; 1 the operation failed (the message names the result\n"
    "code); 2 usage error; 128+N a render stopped by signal N (130 for Ctrl-C).\n";

// A topic with no text of its own, the empty one among them, falls through to the overview at the
// end, so there is no error result.
std::string CommandUsage(const std::string& topic) {
  if (topic == "register" || topic == "unregister") {
    const bool reg = topic == "register";
    return std::string("usage: tacitune ") + topic + " [MODULE]\n\n" +
           (reg ? "Calls DllRegisterServer of MODULE: writes its COM class keys and its\n"
                  "filter-mapper entry into the registry file.\n"
                : "Calls DllUnregisterServer of MODULE: removes what register wrote. Any copy\n"
                  "of the module removes the registration of its class, wherever it was\n"
                  "registered from.\n") +
           "MODULE defaults to the module beside this tool (<tool's directory>/tacitune.so).\n"
           "Use -- before a MODULE whose name starts with '-'.\n\n" +
           kRegistryText + "\n" + kExitText;
  }
  if (topic == "list") {
    return std::string(
               "usage: tacitune list [--json]\n"
               "       tacitune list [--type MAJOR/SUBTYPE] [--min-merit MERIT] [NAME|CLSID]\n\n"
               "Lists every filter the filter mapper knows: name, class identifier, merit,\n"
               "module and pins. Each pin shows its registered name and, when the filter can\n"
               "be created, the name the pin gives itself.\n\n"
               "  --json   one JSON document: {\"registry_file\": PATH, \"filters\": [FILTER...]},\n"
               "           described in tacitune(1)\n\n"
               "With a question, asks the filter mapper (IFilterMapper2::EnumMatchingFilters)\n"
               "which filters match, highest merit first:\n\n"
               "  --type MAJOR/SUBTYPE  an output pin of that media type: platform names such\n"
               "                        as MEDIATYPE_Audio/MEDIASUBTYPE_PCM, class identifiers,\n"
               "                        or * for any\n"
               "  --min-merit MERIT     at least that merit: a number or a MERIT_ name\n"
               "  NAME|CLSID            only the filter of that name or class identifier\n\n") +
           kRegistryText + "\n" + kExitText;
  }
  if (topic == "inspect") {
    return std::string(
               "usage: tacitune inspect [--json] [CLSID|MODULE]\n\n"
               "Creates the filter (by class identifier through COM activation, the Tacitune\n"
               "class by default, or straight from a module file) and shows what a graph\n"
               "sees: its name, class, interfaces, and each pin with its own name, registered\n"
               "name, identifier, direction and media types.\n\n"
               "  --json   the same as one JSON document, with the same FILTER objects as\n"
               "           list --json (described in tacitune(1))\n\n") +
           kRegistryText + "\n" + kExitText;
  }
  // The default file name, the default of 10 seconds and the top of the range are typed out here;
  // they have to follow Options and kMaxMilliseconds when those change.
  if (topic == "render") {
    return std::string(
               "usage: tacitune render [-o FILE | -o - | --null] [--seconds S] [--realtime]\n"
               "                       [--module PATH] [-q]\n\n"
               "Plays the silence source into the tool's sink.\n\n"
               "  -o, --output FILE  a WAV file (default silence.wav), RF64 beyond 4 GiB; a\n"
               "                     regular file is replaced only when complete, a device,\n"
               "                     FIFO, socket or /dev/stdout is written in place\n"
               "  -o -               raw PCM on standard output (refused on a terminal)\n"
               "  --null             check the data and drop it\n"
               "  -s, --seconds S    the length: a decimal number from 0 to 2147483.647\n"
               "                     (default 10), kept in whole milliseconds\n"
               "  --realtime         pace the render by a reference clock\n"
               "  --module PATH      create the filter from this module file, not through\n"
               "                     the registry\n"
               "  -q, --quiet        no notes, no summary, no progress; warnings and errors\n"
               "                     still show\n\n"
               "Without --module the filter comes through COM activation, or from the module\n"
               "beside the tool when its class is not registered. Messages go to standard\n"
               "error; a render that takes longer than a second shows its progress there\n"
               "when it is a terminal. A message that cannot be written does not change the\n"
               "exit status: the render's result is its output.\n\n") +
           kRegistryText + "\n" + kExitText;
  }
  if (topic == "help") return "usage: tacitune help [COMMAND]\n\nShows the usage of COMMAND, or the overview.\n";
  if (topic == "version") return "usage: tacitune version\n\nShows the version.\n";
  return std::string(
             "usage: tacitune COMMAND [ARGS]\n"
             "\n"
             "  register [MODULE]     register the filter module (default: the one beside this tool)\n"
             "  unregister [MODULE]   remove its registration\n"
             "  list [--json]         list every filter the filter mapper knows\n"
             "  list [--type MAJOR/SUBTYPE] [--min-merit MERIT] [NAME|CLSID]\n"
             "                        ask the filter mapper which filters match\n"
             "  inspect [--json] [CLSID|MODULE]\n"
             "                        create the filter and show its interfaces, pins and media types\n"
             "  render [-o FILE | -o - | --null] [--seconds S] [--realtime] [--module PATH] [-q]\n"
             "                        play the silence source into a sink: a WAV file (silence.wav),\n"
             "                        raw PCM on standard output (-o -), or nowhere (--null);\n"
             "                        S from 0 to 2147483.647 seconds\n"
             "  help [COMMAND]        show this text, or the usage of COMMAND\n"
             "  version               show the version\n"
             "\n") +
         kRegistryText + "\n" + kExitText;
}

}  // namespace

std::string UsageText(const std::string& topic) { return CommandUsage(topic); }

// The message "no command given" with an empty topic yields "tacitune: no command given (see
// 'tacitune help')"; with the topic "render" the hint names 'tacitune help render'.
std::string UsageErrorLine(const UsageError& error) {
  return "tacitune: " + error.message + " (see 'tacitune help" + (error.topic.empty() ? "" : " " + error.topic) +
         "')\n";
}

}  // namespace tacitune::host
