// The table of commands is the one list: the help, the dispatch, the bash
// completion and the manual page all show exactly its rows and options.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/help_command.h"
#include "tools/merit_names.h"

namespace tacitune::host {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  for (const CommandRow& command : Commands()) names.push_back(command.name);
  return names;
}

// What the completion offers for a command's options: each rule's short
// spelling, then its long one, in the rule's order, and --help.
std::vector<std::string> OfferedOptions(const CommandRow& command) {
  std::vector<std::string> words;
  for (const OptionRule& rule : command.options) {
    if (rule.short_name != 0) words.push_back(std::string("-") + rule.short_name);
    words.push_back(rule.long_name);
  }
  words.push_back("--help");
  return words;
}

TEST(CommandTableTest, EveryRowIsCompleteAndFoundByItsName) {
  std::set<std::string> seen;
  for (const CommandRow& command : Commands()) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(seen.insert(command.name).second) << "listed twice";
    EXPECT_EQ(FindCommand(command.name), &command);
    ASSERT_NE(command.parse, nullptr);
    ASSERT_NE(command.usage, nullptr);
    EXPECT_EQ(command.usage().rfind(std::string("usage: tacitune ") + command.name, 0), 0u);
    const std::string overview = command.overview;
    EXPECT_EQ(overview.rfind(std::string("  ") + command.name + " ", 0), 0u) << overview;
    EXPECT_EQ(overview.back(), '\n');
    // The overview shows the rows in the table's order.
    EXPECT_NE(UsageText().find(overview), std::string::npos);
    // Dispatch reaches the row, and its help is its usage.
    Result<CommandRun> help = ParseCommandLine({command.name, "--help"});
    ASSERT_TRUE(help);
    EXPECT_STREQ(help->command->name, "help");
    EXPECT_EQ(UsageText(command.name), command.usage());
  }
  size_t at = 0;
  for (const CommandRow& command : Commands()) {
    const size_t found = UsageText().find(command.overview);
    EXPECT_GE(found, at) << command.name << " is out of the table's order in the overview";
    at = found;
  }
}

TEST(CommandTableTest, TheCompletionOffersTheTableAndEachCommandsOptions) {
  const std::string script = FileText(TACITUNE_SOURCE_DIR "/tools/share/tacitune.bash");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(script, match, std::regex("local commands=\"([^\"]*)\"")));
  EXPECT_EQ(Split(match[1]), TableNames()) << "the commands the completion offers, in the table's order";

  // Each branch of `case $command in`: its labels and its option words (the
  // compgen -W list that offers --help).
  std::map<std::string, std::vector<std::string>> offered;
  std::set<std::string> branches;
  std::vector<std::string> labels;
  std::istringstream lines(script.substr(script.find("case $command in")));
  const std::regex label("^    ([a-z]+( \\| [a-z]+)*)\\)( .*)?$");
  const std::regex words("compgen -W \"([^\"$]*--help)\"");
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, label)) {
      labels.clear();
      for (const std::string& name : Split(std::regex_replace(match[1].str(), std::regex("\\|"), " "))) {
        labels.push_back(name);
        branches.insert(name);
      }
    }
    if (std::regex_search(line, match, words)) {
      for (const std::string& name : labels) offered[name] = Split(match[1]);
    }
  }
  for (const std::string& branch : branches) EXPECT_NE(FindCommand(branch), nullptr) << "a branch for " << branch;
  for (const CommandRow& command : Commands()) {
    SCOPED_TRACE(command.name);
    if (command.options.empty() && !offered.count(command.name)) continue;  // nothing to offer but --help
    EXPECT_EQ(offered[command.name], OfferedOptions(command));
  }

  // Every merit name the tool takes, and only those.
  ASSERT_TRUE(std::regex_search(script, match, std::regex("--min-merit\\)\\s*\\n[^\\n]*compgen -W \"([^\"]*)\"")));
  const std::vector<std::string> merits = Split(match[1]);
  const std::vector<std::string> names = MeritNames();
  EXPECT_EQ(std::set<std::string>(merits.begin(), merits.end()), std::set<std::string>(names.begin(), names.end()));
}

// A roff word as the manual page spells it: each hyphen escaped.
std::string Roff(const std::string& word) { return std::regex_replace(word, std::regex("-"), "\\-"); }

TEST(CommandTableTest, TheManualPageShowsEveryCommandAndOption) {
  const std::string page = FileText(TACITUNE_SOURCE_DIR "/tools/share/tacitune.1");
  const size_t synopsis = page.find("\n.SH SYNOPSIS\n");
  const size_t description = page.find("\n.SH DESCRIPTION\n");
  const size_t commands = page.find("\n.SH COMMANDS\n");
  const size_t after = page.find("\n.SH ", commands + 1);
  ASSERT_NE(synopsis, std::string::npos);
  ASSERT_NE(description, std::string::npos);
  ASSERT_NE(commands, std::string::npos);

  // SYNOPSIS: ".B tacitune NAME" lines, a command once or more in a row.
  std::vector<std::string> in_synopsis;
  std::istringstream lines(page.substr(synopsis, description - synopsis));
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, std::regex("^\\.B tacitune ([a-z]+)$")) &&
        (in_synopsis.empty() || in_synopsis.back() != match[1])) {
      in_synopsis.push_back(match[1]);
    }
  }
  EXPECT_EQ(in_synopsis, TableNames());

  // COMMANDS: each .TP entry's first word.
  std::vector<std::string> in_commands;
  std::istringstream entries(page.substr(commands, after - commands));
  bool tagged = false;
  for (std::string line; std::getline(entries, line);) {
    if (tagged && std::regex_search(line, match, std::regex("^\\.BR? ([a-z]+)"))) in_commands.push_back(match[1]);
    tagged = line == ".TP";
  }
  EXPECT_EQ(in_commands, TableNames());

  for (const CommandRow& command : Commands()) {
    for (const OptionRule& rule : command.options) {
      EXPECT_NE(page.find(Roff(rule.long_name)), std::string::npos) << command.name << " " << rule.long_name;
    }
  }
}

}  // namespace
}  // namespace tacitune::host
