// The check registry's promises: identifiers are unique, spelled as CI files
// write them, and begin with their group's name (so --only GROUP and an
// identifier's prefix mean the same); every check has a rule and a bound.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "tools/check/check_options.h"
#include "tools/check/check_registry.h"
#include "tools/check/expect_file.h"

namespace tacitune::host::check {
namespace {

TEST(CheckRegistry, IdentifiersAreUniqueWellFormedAndPrefixedByTheirGroup) {
  std::set<std::string> seen;
  ASSERT_FALSE(AllChecks().empty());
  for (const CheckDefinition& check : AllChecks()) {
    const std::string id = check.id;
    // insert(...).second is false when the identifier is already in the set, so a duplicate fails
    // at its second appearance and is named in the message.
    EXPECT_TRUE(seen.insert(id).second) << id << " twice";
    // The group is the text before the first dot: "module.exports" gives "module". Without a dot,
    // find returns npos and substr keeps the whole identifier, which then has to equal the group's
    // name.
    EXPECT_EQ(id.substr(0, id.find('.')), GroupName(check.group)) << id;
    // The cast matters because islower is undefined for a negative char other than EOF. Digits,
    // capitals and underscores all fail here.
    for (const char c : id) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '-' || c == '.') << id;
    EXPECT_NE(std::string(check.rule), "") << id;
    EXPECT_GT(check.timeout_ms, 0u) << id;
    // This compares addresses, so FindCheck has to return the registry's own element, not an equal
    // copy. The loop variable must stay a reference for the same reason.
    EXPECT_EQ(FindCheck(id), &check);
    EXPECT_EQ(GroupByName(GroupName(check.group)), check.group);
  }
}

TEST(CheckRegistry, EveryGroupHasChecks) {
  // The list is written by hand, so a group added to the enum is tested only once it is added here
  // too.
  for (const Group group : {Group::kModule, Group::kObjects, Group::kFilter, Group::kPins, Group::kStreaming,
                            Group::kPeer, Group::kLeaks}) {
    CheckOptions only;
    only.only = {GroupName(group)};
    int selected = 0;
    for (const CheckDefinition& check : AllChecks()) selected += Selected(only, check) ? 1 : 0;
    EXPECT_GT(selected, 0) << GroupName(group);
  }
}

TEST(ExpectText, ReadsIdentifiersCommentsAndBlankLinesAndRefusesUnknownNamesWithTheirLine) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> ids;
    const char* message_part;
  };
  // The third case combines CRLF, indentation, a trailing comment and a repeat: its three lines
  // yield two identifiers. The last shows that a group's name alone is not accepted as an
  // identifier.
  const Case cases[] = {
      {"", true, {}, ""},
      {"# only a comment\n\n   \n", true, {}, ""},
      {"module.exports\r\n  stream.eos-once  # why\nmodule.exports\n", true, {"module.exports", "stream.eos-once"}, ""},
      {"module.exports\nstream.eos-twice\n", false, {}, "line 2"},
      {"Module.Exports", false, {}, "'Module.Exports'"},
      {"module", false, {}, "line 1"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseExpectText("known.expect", c.text);
    // ASSERT ends the test on a mismatch, because the branches below read the value or the error
    // according to c.ok.
    ASSERT_EQ(parsed.Ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(parsed->ids, c.ids) << c.text;
    } else {
      EXPECT_NE(parsed.Error().message.find(c.message_part), std::string::npos) << parsed.Error().message;
      EXPECT_NE(parsed.Error().message.find("known.expect"), std::string::npos) << parsed.Error().message;
    }
  }
}

TEST(CheckOptions, ReadsValuesBothWaysAndRefusesWhatIsWrong) {
  // Values come both after "=" and as the next word. The two --only options add up: a comma list
  // of two, then "peer", gives three entries in order.
  auto parsed = ParseCheckOptions({"check", "m.so", "--only=module,stream.eos-once", "--only", "peer", "--fatal",
                                   "warning", "--junit=out.xml", "--timeout", "250", "-v", "--json"});
  ASSERT_TRUE(parsed.Ok()) << parsed.Error().message;
  EXPECT_EQ(parsed->subject, "m.so");
  EXPECT_EQ(parsed->only, (std::vector<std::string>{"module", "stream.eos-once", "peer"}));
  EXPECT_EQ(parsed->fatal, Severity::kWarning);
  EXPECT_EQ(parsed->junit_file, "out.xml");
  EXPECT_EQ(parsed->timeout_ms, 250u);
  EXPECT_TRUE(parsed->verbose && parsed->json);
  // After "--" a word that looks like an option is taken as the subject.
  auto after_dashes = ParseCheckOptions({"check", "--", "--json"});
  ASSERT_TRUE(after_dashes.Ok());
  EXPECT_EQ(after_dashes->subject, "--json");

  const std::vector<std::vector<std::string>> refused = {
      {"--timeout", "0"},
      {"--timeout", "-5"},
      {"--timeout", "12x"},
      {"--timeout", "600001"},
      {"--fatal", "error"},
      {"--only", "module,"},
      {"--clsid", "{nope}"},
      {"--json=yes"},
      {"--expect"},
      {"a", "b"},
      {"-x"},
  };
  // "check" goes in front of each row, matching the word lists parsed above.
  for (const auto& args : refused) {
    std::vector<std::string> words{"check"};
    words.insert(words.end(), args.begin(), args.end());
    EXPECT_FALSE(ParseCheckOptions(words).Ok()) << args[0];
  }
}

}  // namespace
}  // namespace tacitune::host::check
