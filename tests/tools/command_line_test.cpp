#include "tools/command_line.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tacitune::host {
namespace {

Options Parsed(const std::vector<std::string>& args) {
  const auto result = ParseCommandLine(args);
  const auto* error = std::get_if<UsageError>(&result);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  return error ? Options{} : std::get<Options>(result);
}

TEST(CommandLineTest, RenderDefaultsToTenSecondsIntoSilenceWav) {
  const Options options = Parsed({"render"});
  EXPECT_EQ(options.command, Command::kRender);
  EXPECT_EQ(options.output, OutputKind::kWavFile);
  EXPECT_EQ(options.output_path, "silence.wav");
  EXPECT_DOUBLE_EQ(options.seconds, 10.0);
  EXPECT_FALSE(options.realtime);
  EXPECT_TRUE(options.module_path.empty());
}

TEST(CommandLineTest, RenderOptionsInEitherSpelling) {
  struct Case {
    std::vector<std::string> args;
    OutputKind output;
    std::string path;
    double seconds;
    bool realtime;
    std::string module;
  };
  const Case cases[] = {
      {{"render", "-o", "out.wav"}, OutputKind::kWavFile, "out.wav", 10, false, ""},
      {{"render", "--output=x/y.wav", "--seconds=2.5"}, OutputKind::kWavFile, "x/y.wav", 2.5, false, ""},
      {{"render", "-o", "-"}, OutputKind::kRawStdout, "-", 10, false, ""},
      {{"render", "--null", "--seconds", "3600"}, OutputKind::kDiscard, "silence.wav", 3600, false, ""},
      {{"render", "--realtime", "-s", "0"}, OutputKind::kWavFile, "silence.wav", 0, true, ""},
      {{"render", "--module", "/m/tacitune.so"}, OutputKind::kWavFile, "silence.wav", 10, false, "/m/tacitune.so"},
      {{"render", "--seconds", "2147483.647"}, OutputKind::kWavFile, "silence.wav", kMaxSeconds, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Options options = Parsed(c.args);
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.output_path, c.path);
    EXPECT_DOUBLE_EQ(options.seconds, c.seconds);
    EXPECT_EQ(options.realtime, c.realtime);
    EXPECT_EQ(options.module_path, c.module);
  }
}

TEST(CommandLineTest, TargetsOfTheOtherCommands) {
  EXPECT_EQ(Parsed({"register"}).command, Command::kRegister);
  EXPECT_EQ(Parsed({"register"}).target, "");
  EXPECT_EQ(Parsed({"unregister", "lib/tacitune.so"}).target, "lib/tacitune.so");
  EXPECT_EQ(Parsed({"unregister", "lib/tacitune.so"}).command, Command::kUnregister);
  const Options inspect = Parsed({"inspect", "{3285C4E8-D76C-4080-BA84-A1A91AB491FF}"});
  EXPECT_EQ(inspect.command, Command::kInspect);
  EXPECT_EQ(inspect.target, "{3285C4E8-D76C-4080-BA84-A1A91AB491FF}");
  EXPECT_EQ(Parsed({"list"}).command, Command::kList);
  EXPECT_FALSE(Parsed({"list"}).mapper_question.asked) << "a plain list reads every registration";
  const Options question = Parsed({"list", "--type=MEDIATYPE_Audio/*", "--min-merit", "MERIT_DO_NOT_USE", "Tacitune"});
  EXPECT_TRUE(question.mapper_question.asked);
  ASSERT_TRUE(question.mapper_question.output_type.has_value());
  EXPECT_EQ(question.mapper_question.output_type->first, MEDIATYPE_Audio);
  EXPECT_EQ(question.mapper_question.output_type->second, GUID_NULL);
  EXPECT_EQ(question.mapper_question.minimum_merit, MERIT_DO_NOT_USE);
  EXPECT_EQ(question.mapper_question.filter, "Tacitune");
  EXPECT_EQ(Parsed({"list", "--min-merit", "0x00200001"}).mapper_question.minimum_merit, 0x00200001u);
  EXPECT_EQ(Parsed({"list", "--min-merit", "16"}).mapper_question.minimum_merit, 16u);
  EXPECT_EQ(Parsed({"--help"}).command, Command::kHelp);
  EXPECT_EQ(Parsed({"version"}).command, Command::kVersion);
}

TEST(CommandLineTest, MistakesAreUsageErrorsThatSayWhat) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"play"}, "unknown command 'play'"},
      {{"render", "--seconds"}, "needs a number"},
      {{"render", "--seconds", "ten"}, "not 'ten'"},
      {{"render", "--seconds", "-1"}, "from 0 to"},
      {{"render", "--seconds", "2147483.648"}, "from 0 to"},
      {{"render", "--seconds", "nan"}, "not 'nan'"},
      {{"render", "--seconds", "inf"}, "not 'inf'"},
      {{"render", "--seconds", "2s"}, "not '2s'"},
      {{"render", "-o"}, "needs a file name"},
      {{"render", "-o", ""}, "needs a file name"},
      {{"render", "-o", "a.wav", "--null"}, "exclude each other"},
      {{"render", "--null=yes"}, "takes no value"},
      {{"render", "--loud"}, "unknown option '--loud'"},
      {{"render", "--module"}, "needs a module file"},
      {{"list", "one", "two"}, "at most one filter"},
      {{"list", "--type"}, "wants MAJOR/SUBTYPE"},
      {{"list", "--type", "MEDIATYPE_Audio"}, "wants MAJOR/SUBTYPE"},
      {{"list", "--type", "MEDIATYPE_Audio/PCM"}, "unknown media type"},
      {{"list", "--min-merit", "-1"}, "not '-1'"},
      {{"list", "--min-merit", "0x100000000"}, "not '0x100000000'"},
      {{"list", "--sort"}, "unknown option '--sort'"},
      {{"register", "a.so", "b.so"}, "at most one argument"},
      {{"inspect", "--all"}, "unknown option '--all'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = ParseCommandLine(c.args);
    const auto* error = std::get_if<UsageError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
  }
}

TEST(CommandLineTest, UsageNamesEveryCommand) {
  const std::string usage = UsageText();
  for (const char* command : {"register", "unregister", "list", "inspect", "render", "--null", "--realtime",
                              "--seconds", "--module", "--type", "--min-merit", "TACITUNE_REGISTRY"}) {
    EXPECT_NE(usage.find(command), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace tacitune::host
