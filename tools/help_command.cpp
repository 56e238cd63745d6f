/*
 * Puts together the help texts and prints the one asked for. ParseHelpOptions accepts at most one
 * topic and checks it against the command table and the extra topic, then RunHelp prints what
 * UsageText picks for it. The overview and the command usages come from the table's rows, so a new
 * row appears in help by itself.
 */
#include "tools/help_command.h"

#include <cstdio>

#include "tools/commands.h"
#include "tools/known_guids.h"

namespace tacitune::host {

namespace {

std::string Overview() {
  std::string text = "usage: tacitune COMMAND [ARGS]\n\n";
  // Nothing is put between rows, so each overview has to bring its own line ends.
  for (const CommandRow& command : Commands()) text += command.overview;
  return text + "\n" + kRegistryText + "\n" + kExitText;
}

std::string TypesText() {
  std::string text =
      "Media type names that list --type takes (any case), as MAJOR/SUBTYPE; a class\n"
      "identifier or * stands for any other:\n\n";
  text += "Major types:\n";
  for (const std::string& name : KnownNames("MEDIATYPE_")) text += "  " + name + "\n";
  text += "Subtypes:\n";
  for (const std::string& name : KnownNames("MEDIASUBTYPE_")) text += "  " + name + "\n";
  return text;
}

}  // namespace

Result<HelpOptions> ParseHelpOptions(const std::vector<std::string>& args) {
  Result<ReadArgs> read = ReadOptions(args, {});
  if (!read) return read.TakeError();
  HelpOptions options;
  for (size_t i = 0; i < read->words.size(); ++i) {
    // "help a b" fails at the second word and names "b". An empty first word is refused too, as it
    // would otherwise pass for a request for the overview.
    if (i == 1 || read->words[i].empty()) return Unexpected("help", read->words[i]);
  }
  if (!read->words.empty()) options.topic = read->words[0];
  if (!options.topic.empty() && !FindCommand(options.topic) && !IsHelpTopic(options.topic)) {
    return UsageFailure("", "help: unknown command '" + options.topic + "'");
  }
  return options;
}

int RunHelp(const HelpOptions& options) {
  std::fputs(UsageText(options.topic).c_str(), stdout);
  return kExitOk;
}

std::string HelpUsage() {
  return "usage: tacitune help [COMMAND | types]\n\nShows the usage of COMMAND, the media type names that\n"
         "list --type takes (types), or the overview.\n";
}

bool IsHelpTopic(const std::string& name) { return name == "types"; }

std::string UsageText(const std::string& topic) {
  if (topic.empty()) return Overview();
  if (IsHelpTopic(topic)) return TypesText();
  const CommandRow* command = FindCommand(topic);
  // An unknown name gets the overview here, for a topic that did not pass through
  // ParseHelpOptions.
  return command ? command->usage() : Overview();
}

}  // namespace tacitune::host
