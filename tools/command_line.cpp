#include "tools/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace tacitune::host {

namespace {

std::optional<double> ParseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Splits "--name=value" into name and value; other words stay whole.
struct Word {
  std::string name;
  std::optional<std::string> inline_value;
};

Word SplitWord(const std::string& arg) {
  if (arg.rfind("--", 0) == 0) {
    const auto eq = arg.find('=');
    if (eq != std::string::npos) return {arg.substr(0, eq), arg.substr(eq + 1)};
  }
  return {arg, std::nullopt};
}

std::variant<Options, UsageError> ParseRender(const std::vector<std::string>& args, size_t i, Options options) {
  bool output_given = false;
  bool null_given = false;
  for (; i < args.size(); ++i) {
    const Word word = SplitWord(args[i]);
    // The option's value: after '=' or in the next word.
    auto value = [&]() -> std::optional<std::string> {
      if (word.inline_value) return word.inline_value;
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (word.name == "-o" || word.name == "--output") {
      const auto path = value();
      if (!path || path->empty()) return UsageError{word.name + " needs a file name, or - for standard output"};
      output_given = true;
      options.output_path = *path;
      options.output = *path == "-" ? OutputKind::kRawStdout : OutputKind::kWavFile;
    } else if (word.name == "--null") {
      if (word.inline_value) return UsageError{"--null takes no value"};
      null_given = true;
      options.output = OutputKind::kDiscard;
    } else if (word.name == "--seconds" || word.name == "-s") {
      const auto text = value();
      if (!text) return UsageError{word.name + " needs a number of seconds"};
      const auto seconds = ParseSeconds(*text);
      if (!seconds || *seconds < 0 || *seconds > kMaxSeconds) {
        return UsageError{"--seconds wants a number from 0 to 2147483.647, not '" + *text + "'"};
      }
      options.seconds = *seconds;
    } else if (word.name == "--realtime") {
      if (word.inline_value) return UsageError{"--realtime takes no value"};
      options.realtime = true;
    } else if (word.name == "--module") {
      const auto path = value();
      if (!path || path->empty()) return UsageError{"--module needs a module file"};
      options.module_path = *path;
    } else {
      return UsageError{"render: unknown option '" + args[i] + "'"};
    }
  }
  if (output_given && null_given) return UsageError{"render: -o and --null exclude each other"};
  return options;
}

}  // namespace

std::variant<Options, UsageError> ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  if (args.empty()) return UsageError{"no command given"};
  const std::string& command = args[0];
  if (command == "help" || command == "--help" || command == "-h") {
    options.command = Command::kHelp;
    return options;
  }
  if (command == "version" || command == "--version") {
    options.command = Command::kVersion;
    return options;
  }
  if (command == "render") {
    options.command = Command::kRender;
    return ParseRender(args, 1, options);
  }
  if (command == "list") {
    options.command = Command::kList;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (auto error = ParseMapperQuestion(rest, &options.mapper_question)) return UsageError{*error};
    return options;
  }
  if (command == "register" || command == "unregister" || command == "inspect") {
    options.command = command == "register"     ? Command::kRegister
                      : command == "unregister" ? Command::kUnregister
                                                : Command::kInspect;
    if (args.size() > 2) return UsageError{command + " takes at most one argument"};
    if (args.size() == 2) {
      if (args[1].empty() || (args[1][0] == '-' && args[1].size() > 1)) {
        return UsageError{command + ": unknown option '" + args[1] + "'"};
      }
      options.target = args[1];
    }
    return options;
  }
  return UsageError{"unknown command '" + command + "'"};
}

const char* UsageText() {
  return "usage: tacitune COMMAND [ARGS]\n"
         "\n"
         "  register [MODULE]     register the filter module (default: the one beside this tool)\n"
         "  unregister [MODULE]   remove its registration\n"
         "  list                  list every filter the filter mapper knows\n"
         "  list [--type MAJOR/SUBTYPE] [--min-merit MERIT] [NAME|CLSID]\n"
         "                        ask the filter mapper which filters match: an output pin of\n"
         "                        that type (names like MEDIATYPE_Audio, GUIDs, or *), at least\n"
         "                        that merit (a number or MERIT_ name), highest merit first\n"
         "  inspect [CLSID|MODULE]\n"
         "                        create the filter and show its interfaces, pins and media types\n"
         "  render [-o FILE | -o - | --null] [--seconds S] [--realtime] [--module PATH]\n"
         "                        play the silence source into a sink: a WAV file (silence.wav),\n"
         "                        raw PCM on standard output (-o -), or nowhere (--null)\n"
         "  help                  show this text\n"
         "  version               show the version\n"
         "\n"
         "The registry lives in the file named by TACITUNE_REGISTRY, or in\n"
         "$XDG_DATA_HOME/tacitune/registry.reg.\n";
}

}  // namespace tacitune::host
