// The tool's command line: the table of commands, each command's own
// options, and the one form of a usage error.
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/describe_command.h"
#include "tools/duration_text.h"
#include "tools/help_command.h"
#include "tools/list_command.h"
#include "tools/merit_names.h"
#include "tools/register_command.h"
#include "tools/render_command.h"

namespace tacitune::host {
namespace {

// The command `args` name and the words its parser reads.
CommandWords Words(const std::vector<std::string>& args) {
  // Goes through the tool's own command lookup rather than taking args[0] as the name, because the
  // command word is not always first and can be an option: {"--version"} finds "version" and
  // {"render", "--help"} finds "help".
  Result<CommandWords> words = FindCommandWords(args);
  EXPECT_TRUE(words) << (words ? "" : words.Error().message);
  // A failed lookup has already been recorded by the EXPECT above, so the test goes on with a null
  // command. ParsedAs checks for that null; a test that reads Words(...).command->name directly
  // relies on the lookup succeeding.
  return words ? words.Take() : CommandWords{nullptr, {}};
}

// `args` read by `command`'s own parser, after the tool found the command.
template <typename Options>
Options ParsedAs(const char* command, Result<Options> (*parse)(const std::vector<std::string>&),
                 const std::vector<std::string>& args) {
  // Two paths are checked for the same words: the command's own parser, whose options are
  // returned, and ParseCommandLine, which must accept the line as well. A parser that works alone
  // but is not reached from the whole command line therefore still fails here.
  const CommandWords words = Words(args);
  // Words has already reported the failure. Default options let the caller's remaining
  // expectations run without touching a null command.
  if (!words.command) return Options{};
  // Compares the command that was found, not the first word typed. Help({"render", "--help"})
  // passes only if the lookup turned the line into a "help" command.
  EXPECT_STREQ(words.command->name, command) << testing::PrintToString(args);
  EXPECT_TRUE(ParseCommandLine(args)) << "the whole command line parses too";
  Result<Options> options = parse(words.args);
  EXPECT_TRUE(options) << (options ? "" : options.Error().message);
  // After a parse error the caller gets default-constructed options, so its later expectations may
  // fail as well; the first failure reported, with the parser's message, is the one to read.
  return options ? options.Take() : Options{};
}

RenderOptions Render(const std::vector<std::string>& args) { return ParsedAs("render", ParseRenderOptions, args); }
ListOptions List(const std::vector<std::string>& args) { return ParsedAs("list", ParseListOptions, args); }
InspectOptions Inspect(const std::vector<std::string>& args) { return ParsedAs("inspect", ParseInspectOptions, args); }
HelpOptions Help(const std::vector<std::string>& args) { return ParsedAs("help", ParseHelpOptions, args); }
// Both "register" and "unregister" use ParseRegistrationOptions, so the caller names the command
// it expects and ParsedAs checks it. The parsed options tell the two apart through do_register.
RegistrationOptions Registration(const char* command, const std::vector<std::string>& args) {
  return ParsedAs(command, ParseRegistrationOptions, args);
}

// The usage error the tool prints after "tacitune: " for `args`.
std::string Refused(const std::vector<std::string>& args) {
  // Uses the whole command line instead of one command's parser, so the text compared is the
  // complete message, with its command prefix and its hint.
  Result<CommandRun> run = ParseCommandLine(args);
  EXPECT_FALSE(run) << testing::PrintToString(args);
  // If the line was accepted by mistake, the empty string also fails the caller's comparison,
  // since an expected message from WithHint is never empty.
  return run ? std::string() : run.Error().message;
}

// MESSAGE with the hint to TOPIC's help, as a usage error says it.
std::string WithHint(const std::string& message, const std::string& topic) {
  // An empty topic gives "(see 'tacitune help')"; the topic "render" gives "(see 'tacitune help
  // render')". The space before the topic is added only when there is one.
  return message + " (see 'tacitune help" + (topic.empty() ? "" : " " + topic) + "')";
}

// Pins each default that a bare "render" relies on. The empty notes matter too: the default length
// must not be reported as a rounded one.
TEST(CommandLineTest, RenderDefaultsToTenSecondsIntoSilenceWav) {
  const RenderOptions options = Render({"render"});
  EXPECT_EQ(options.output, OutputKind::kWavFile);
  EXPECT_EQ(options.output_path, "silence.wav");
  EXPECT_EQ(options.milliseconds, 10'000);
  EXPECT_FALSE(options.realtime);
  EXPECT_FALSE(options.quiet);
  EXPECT_TRUE(options.module_path.empty());
  EXPECT_TRUE(options.notes.empty());
}

TEST(CommandLineTest, RenderOptionsInEitherSpelling) {
  struct Case {
    std::vector<std::string> args;
    OutputKind output;
    std::string path;
    std::int64_t milliseconds;
    bool realtime;
    bool quiet;
    std::string module;
  };
  // The output kind and the path are separate results: --null selects kDiscard but leaves the
  // default path "silence.wav", while "-o -" selects kRawStdout and keeps "-" as the path. The
  // last row is the longest length accepted, 2147483.647 s, or 2147483647 ms.
  const Case cases[] = {
      {{"render", "-o", "out.wav"}, OutputKind::kWavFile, "out.wav", 10'000, false, false, ""},
      {{"render", "--output=x/y.wav", "--seconds=2.5"}, OutputKind::kWavFile, "x/y.wav", 2'500, false, false, ""},
      {{"render", "-o", "-"}, OutputKind::kRawStdout, "-", 10'000, false, false, ""},
      {{"render", "--null", "--seconds", "3600"}, OutputKind::kDiscard, "silence.wav", 3'600'000, false, false, ""},
      {{"render", "--realtime", "-s", "0", "-q"}, OutputKind::kWavFile, "silence.wav", 0, true, true, ""},
      {{"render", "--quiet", "--module", "/m/tacitune.so"},
       OutputKind::kWavFile,
       "silence.wav",
       10'000,
       false,
       true,
       "/m/tacitune.so"},
      {{"render", "--seconds", "2147483.647"}, OutputKind::kWavFile, "silence.wav", kMaxMilliseconds, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RenderOptions options = Render(c.args);
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.output_path, c.path);
    EXPECT_EQ(options.milliseconds, c.milliseconds);
    EXPECT_EQ(options.realtime, c.realtime);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.module_path, c.module);
  }
}

TEST(CommandLineTest, RenderClsidNamesTheClassToCreate) {
  // {DAF6542D-7D3A-4175-94B3-074E184DDCA0}, the tone source example's class.
  constexpr GUID kTone{0xDAF6542D, 0x7D3A, 0x4175, {0x94, 0xB3, 0x07, 0x4E, 0x18, 0x4D, 0xDC, 0xA0}};
  // The option stays empty instead of being filled with a default class, so code that reads it can
  // tell "not given" from a class the user chose.
  EXPECT_FALSE(Render({"render"}).clsid.has_value()) << "without it, the silence filter's class";
  // Both spellings must give the same GUID: braces and capitals in the first, no braces and lower
  // case after "=" in the second.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"render", "--clsid", "{DAF6542D-7D3A-4175-94B3-074E184DDCA0}"},
           {"render", "--clsid=daf6542d-7d3a-4175-94b3-074e184ddca0", "--module", "/m/tone.so"},
       }) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RenderOptions options = Render(args);
    // ASSERT leaves the test here, because the next line dereferences the optional.
    ASSERT_TRUE(options.clsid.has_value());
    EXPECT_TRUE(*options.clsid == kTone);
  }
}

TEST(CommandLineTest, RenderKeepsPartialWritesInPlaceAndChoosesItsProgress) {
  struct Case {
    std::vector<std::string> args;
    bool keep_partial;
    bool in_place;
    ProgressMode progress;
  };
  // The progress mode starts as kTerminal and each of --progress and --no-progress overwrites it,
  // so order decides. A -q between the two does not change which one wins.
  const Case cases[] = {
      {{"render"}, false, false, ProgressMode::kTerminal},
      {{"render", "--keep-partial", "--in-place"}, true, true, ProgressMode::kTerminal},
      {{"render", "--progress"}, false, false, ProgressMode::kAlways},
      {{"render", "--no-progress"}, false, false, ProgressMode::kNever},
      // The last of the two counts.
      {{"render", "--no-progress", "--progress"}, false, false, ProgressMode::kAlways},
      {{"render", "--progress", "-q", "--no-progress"}, false, false, ProgressMode::kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RenderOptions options = Render(c.args);
    EXPECT_EQ(options.keep_partial, c.keep_partial);
    EXPECT_EQ(options.in_place, c.in_place);
    EXPECT_EQ(options.progress, c.progress);
  }
}

TEST(CommandLineTest, ListAsJsonTakesAQuestion) {
  // --json is combined here with every part of the question: type, lowest merit and filter name.
  // Choosing the output form must not drop any of them.
  const ListOptions options =
      List({"list", "--json", "--type", "MEDIATYPE_Audio/*", "--min-merit", "0x10", "Tacitune"});
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.question.asked);
  EXPECT_TRUE(options.question.output_type.has_value());
  EXPECT_EQ(options.question.minimum_merit, 0x10u);
  EXPECT_EQ(options.question.filter, "Tacitune");
}

TEST(CommandLineTest, SecondsAreDecimalAndRoundedToWholeMillisecondsAsTheFilterRounds) {
  struct Case {
    std::string text;
    bool valid;
    std::int64_t milliseconds;
    bool rounded;
  };
  // Rounding is judged in milliseconds: 0.0004 s is 0.4 ms and becomes 0, 0.0005 s is 0.5 ms and
  // becomes 1, and 1.23449999 s is 1234.49999 ms and becomes 1234. Extra zeros, as in
  // "007.000000", lose nothing and so do not count as rounding.
  const Case cases[] = {
      {"2", true, 2'000, false},
      {"2.5", true, 2'500, false},
      {".25", true, 250, false},
      {"3.", true, 3'000, false},
      {"007.000000", true, 7'000, false},
      {"0.0004", true, 0, true},
      {"0.0005", true, 1, true},  // half up, as the filter rounds
      {"1.23449999", true, 1'234, true},
      {"2147483.6474", true, kMaxMilliseconds, true},
      {"2147483.6475", true, kMaxMilliseconds + 1, true},  // in range only before rounding
      {"99999999999999999999", true, kMaxMilliseconds + 1, false},
      // Only decimal digits: strtod would take all of these.
      {"0x10", false, 0, false},
      {"1e3", false, 0, false},
      {"inf", false, 0, false},
      {"nan", false, 0, false},
      {"-1", false, 0, false},
      {"+1", false, 0, false},
      {" 1", false, 0, false},
      {"1,5", false, 0, false},
      {".", false, 0, false},
      {"", false, 0, false},
      {"1.2.3", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Length> length = ParseDecimalSeconds(c.text);
    // Must stop the test on a mismatch: the lines below dereference the result, which holds a
    // length only when the parse succeeded.
    ASSERT_EQ(length.Ok(), c.valid);
    if (!c.valid) continue;
    // A length that is too long still parses; refusing it is left to the caller. Every value past
    // the limit is folded to kMaxMilliseconds + 1 before comparing, so the table does not depend
    // on the exact number given for a text such as "99999999999999999999".
    EXPECT_EQ((*length).milliseconds > kMaxMilliseconds ? kMaxMilliseconds + 1 : (*length).milliseconds,
              c.milliseconds);
    EXPECT_EQ((*length).rounded, c.rounded);
  }
}

TEST(CommandLineTest, ARoundedLengthIsNotedOnce) {
  // 0.0005 s is half a millisecond, which rounds up to 1 ms. The note repeats the text as typed
  // next to the value used, so the user can see what changed.
  const RenderOptions rounded = Render({"render", "--seconds", "0.0005"});
  EXPECT_EQ(rounded.milliseconds, 1);
  ASSERT_EQ(rounded.notes.size(), 1u);
  EXPECT_EQ(rounded.notes[0], "--seconds 0.0005 is taken as 0.001 s: lengths are whole milliseconds");
  // The last --seconds counts, and so does only its note.
  EXPECT_TRUE(Render({"render", "--seconds", "0.0005", "--seconds", "1"}).notes.empty());
  // Trailing zeros do not make a length inexact: 1.5000 s is exactly 1500 ms, so no note is made.
  EXPECT_TRUE(Render({"render", "--seconds", "1.5000"}).notes.empty());
  // The notes reach main, which prints them unless -q.
  Result<CommandRun> run = ParseCommandLine({"render", "-q", "--seconds", "0.0005"});
  ASSERT_TRUE(run);
  // Parsing with -q keeps the notes and sets the quiet flag next to them. The parser drops nothing
  // itself; the two travel together in the CommandRun.
  EXPECT_EQ(run->notes, rounded.notes);
  EXPECT_TRUE(run->quiet);
  EXPECT_FALSE((*ParseCommandLine({"render", "--seconds", "0.0005"})).quiet);
}

TEST(CommandLineTest, SecondsTextIsTheShortestDecimal) {
  // Trailing zeros are cut, and the point goes too when no fraction is left: 2500 ms is "2.5",
  // 10020 ms is "10.02" and 0 ms is plain "0".
  EXPECT_EQ(SecondsText(0), "0");
  EXPECT_EQ(SecondsText(1), "0.001");
  EXPECT_EQ(SecondsText(2'500), "2.5");
  EXPECT_EQ(SecondsText(10'020), "10.02");
  EXPECT_EQ(SecondsText(kMaxMilliseconds), "2147483.647");
}

TEST(CommandLineTest, TargetsOfTheOtherCommands) {
  EXPECT_TRUE(Registration("register", {"register"}).do_register);
  // An empty module stands for "none named on the command line", and parsing succeeds without one.
  EXPECT_EQ(Registration("register", {"register"}).module, "");
  EXPECT_EQ(Registration("unregister", {"unregister", "lib/tacitune.so"}).module, "lib/tacitune.so");
  EXPECT_FALSE(Registration("unregister", {"unregister", "lib/tacitune.so"}).do_register);
  // Without "--" the name "-odd.so" would be read as short options.
  EXPECT_EQ(Registration("register", {"register", "--", "-odd.so"}).module, "-odd.so");
  const InspectOptions inspect = Inspect({"inspect", "{3285C4E8-D76C-4080-BA84-A1A91AB491FF}"});
  // The target is kept as the text typed. A class identifier and a file name land in the same
  // field, so the parser does not decide between them.
  EXPECT_EQ(inspect.target, "{3285C4E8-D76C-4080-BA84-A1A91AB491FF}");
  EXPECT_FALSE(inspect.json);
  const InspectOptions json = Inspect({"inspect", "--json", "m.so"});
  EXPECT_TRUE(json.json);
  EXPECT_EQ(json.target, "m.so");
  EXPECT_FALSE(List({"list"}).json);
  EXPECT_TRUE(List({"list", "--json"}).json);
  EXPECT_FALSE(List({"list"}).question.asked) << "a plain list reads every registration";
  const ListOptions question =
      List({"list", "--type=MEDIATYPE_Audio/*", "--min-merit", "MERIT_DO_NOT_USE", "Tacitune"});
  EXPECT_TRUE(question.question.asked);
  // Guards the two dereferences of output_type below.
  ASSERT_TRUE(question.question.output_type.has_value());
  EXPECT_EQ(question.question.output_type->first, MEDIATYPE_Audio);
  // "*" for the subtype is stored as GUID_NULL, the wildcard, instead of being refused as an
  // unknown name.
  EXPECT_EQ(question.question.output_type->second, GUID_NULL);
  EXPECT_EQ(question.question.minimum_merit, MERIT_DO_NOT_USE);
  EXPECT_EQ(question.question.filter, "Tacitune");
  // The 0x prefix decides the base: "0x00200001" is read as hex, while "16" on the next line is
  // sixteen and not 0x16.
  EXPECT_EQ(List({"list", "--min-merit", "0x00200001"}).question.minimum_merit, 0x00200001u);
  EXPECT_EQ(List({"list", "--min-merit", "16"}).question.minimum_merit, 16u);
  EXPECT_STREQ(Words({"version"}).command->name, "version");
  // The option spelling finds the same command entry as the word "version", so the code behind it
  // needs no case of its own.
  EXPECT_STREQ(Words({"--version"}).command->name, "version");
}

TEST(CommandLineTest, HelpForTheWholeToolOrOneCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string topic;
  };
  // An empty topic means help for the whole tool. A help option after a command makes that command
  // the topic, and the same holds for "help" itself, so {"help", "render", "--help"} asks about
  // "help" and the word "render" loses.
  const Case cases[] = {
      {{"help"}, ""},
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{"help", "render"}, "render"},
      {{"render", "--help"}, "render"},
      {{"render", "-h"}, "render"},
      {{"render", "--seconds", "bad", "--help"}, "render"},  // help wins over a mistake
      {{"inspect", "-h"}, "inspect"},
      {{"list", "--help"}, "list"},
      {{"help", "help"}, "help"},
      {{"help", "-h"}, "help"},
      {{"help", "--help"}, "help"},
      {{"help", "render", "--help"}, "help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Help(c.args).topic, c.topic);
  }
  // The unknown word cannot serve as a help topic, so the hint falls back to the general help.
  EXPECT_EQ(Refused({"help", "unknown"}), WithHint("help: unknown command 'unknown'", ""));
}

TEST(CommandLineTest, MistakesAreUsageErrorsThatSayWhatAndWhereToLook) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string topic;
  };
  // Messages name the option as it was typed, so -s and --seconds differ in otherwise equal texts.
  // Limits are tried one step outside: 2147483.648 s is 1 ms too long, and 0x100000000 is one more
  // than 32 bits hold. The hint normally leads to the command's own help; mistakes in media type
  // names lead to "types", where the valid names are listed.
  const Case cases[] = {
      {{}, "no command given", ""},
      {{"play"}, "unknown command 'play'", ""},
      {{"--loud"}, "unknown option '--loud'", ""},
      {{"render", "--seconds"}, "render: --seconds needs a length", "render"},
      {{"render", "--seconds", "ten"},
       "render: --seconds wants a length from 0 to 2147483.647 s (596:31:23.647), not 'ten'",
       "render"},
      {{"render", "--seconds", "0x10"},
       "render: --seconds wants a length from 0 to 2147483.647 s (596:31:23.647), not '0x10'",
       "render"},
      {{"render", "--seconds", "2147483.648"},
       "render: --seconds wants a length from 0 to 2147483.647 s (596:31:23.647), not '2147483.648'",
       "render"},
      {{"render", "-s", "597h"},
       "render: -s wants a length from 0 to 2147483.647 s (596:31:23.647), not '597h'",
       "render"},
      {{"render", "-o"}, "render: -o needs a file name, or - for standard output", "render"},
      {{"render", "-o", ""}, "render: -o needs a file name, or - for standard output", "render"},
      {{"render", "-o", "a.wav", "--null"}, "render: -o and --null exclude each other", "render"},
      {{"render", "--null=yes"}, "render: --null takes no value", "render"},
      {{"render", "--quiet=1"}, "render: --quiet takes no value", "render"},
      {{"render", "--loud"}, "render: unknown option '--loud'", "render"},
      {{"render", "--module"}, "render: --module needs a module file", "render"},
      {{"render", "--clsid"}, "render: --clsid needs a class identifier", "render"},
      {{"render", "--clsid", "{DAF6542D-7D3A-4175-94B3}"},
       "render: --clsid wants a class identifier such as {01234567-89AB-CDEF-0123-456789ABCDEF}, not "
       "'{DAF6542D-7D3A-4175-94B3}'",
       "render"},
      // Every command refuses what it does not take in the same words.
      {{"render", "extra"}, "render: unexpected argument 'extra'", "render"},
      {{"list", "one", "two"}, "list: at most one filter name or class identifier", "list"},
      {{"list", "--type"}, "list: --type wants MAJOR/SUBTYPE, for example MEDIATYPE_Audio/MEDIASUBTYPE_PCM", "list"},
      {{"list", "--type", "MEDIATYPE_Audio"},
       "list: --type wants MAJOR/SUBTYPE, for example MEDIATYPE_Audio/MEDIASUBTYPE_PCM",
       "list"},
      // Which half of MAJOR/SUBTYPE is unknown, with the list of names to read.
      {{"list", "--type", "MEDIATYPE_Audio/PCM"}, "list: --type 'MEDIATYPE_Audio/PCM': unknown subtype 'PCM'", "types"},
      {{"list", "--type", "Audio/MEDIASUBTYPE_PCM"},
       "list: --type 'Audio/MEDIASUBTYPE_PCM': unknown major type 'Audio'",
       "types"},
      {{"list", "--type", "a/b"}, "list: --type 'a/b': unknown major type 'a', unknown subtype 'b'", "types"},
      {{"list", "--min-merit", "-1"},
       "list: --min-merit wants a decimal number, a hex number with 0x or a MERIT_ name, not '-1'",
       "list"},
      {{"list", "--min-merit", "0x100000000"},
       "list: --min-merit wants a decimal number, a hex number with 0x or a MERIT_ name, not '0x100000000'",
       "list"},
      {{"render", "--null", "--keep-partial"},
       "render: --keep-partial keeps a WAV file (-o FILE); it does not combine with -o - or --null",
       "render"},
      {{"render", "-o", "-", "--in-place"},
       "render: --in-place writes a WAV file (-o FILE); it does not combine with -o - or --null",
       "render"},
      {{"list", "--all"}, "list: unknown option '--all'", "list"},
      {{"register", "a.so", "b.so"}, "register: unexpected argument 'b.so'", "register"},
      {{"unregister", "a.so", "b.so"}, "unregister: unexpected argument 'b.so'", "unregister"},
      {{"inspect", "a.so", "b.so"}, "inspect: unexpected argument 'b.so'", "inspect"},
      {{"inspect", "--all"}, "inspect: unknown option '--all'", "inspect"},
      {{"register", "--json"}, "register: unknown option '--json'", "register"},
      {{"version", "x"}, "version: unexpected argument 'x'", "version"},
      {{"--version", "x"}, "version: unexpected argument 'x'", "version"},
      {{"help", "render", "list"}, "help: unexpected argument 'list'", "help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Compares the full line, so a change to any wording, prefix or hint topic has to be made in
    // the table as well.
    EXPECT_EQ(Refused(c.args), WithHint(c.message, c.topic));
  }
}

TEST(CommandLineTest, AValueGivenToAFlagIsRefusedInOneMessageWhateverTheSpelling) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // "--realtime=" counts as giving a value even though the value is empty. In "-q=1" the "=" is
  // not taken for another bundled letter, which would be reported as an unknown option. In "-qx"
  // the message names only the letter at fault, -x.
  const Case cases[] = {
      {{"render", "--null=1"}, "render: --null takes no value"},
      {{"render", "--realtime="}, "render: --realtime takes no value"},
      {{"render", "-q=1"}, "render: -q takes no value"},
      {{"render", "--quiet=1"}, "render: --quiet takes no value"},
      {{"list", "--json=1"}, "list: --json takes no value"},
      {{"inspect", "--json=yes"}, "inspect: --json takes no value"},
      // A name that is no option stays an unknown option, with or without a value.
      {{"list", "--colour=red"}, "list: unknown option '--colour'"},
      {{"render", "-x"}, "render: unknown option '-x'"},
      {{"render", "-qx"}, "render: unknown option '-x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The first word serves as the hint's topic because each row starts with its command's name.
    EXPECT_EQ(Refused(c.args), WithHint(c.message, c.args[0]));
  }
}

TEST(CommandLineTest, DoubleDashEndsTheOptionsOfEveryCommandAndOfTheTool) {
  // "--" works at two levels. Before the command it ends only the tool's own options, so the
  // command after it still reads its options: {"--", "render", "-s1"} gives 1000 ms. After the
  // command it turns everything that follows into plain words.
  EXPECT_EQ(List({"list", "--", "-odd name"}).question.filter, "-odd name");
  EXPECT_EQ(List({"list", "--json", "--"}).json, true);
  EXPECT_EQ(Render({"render", "--null", "--"}).output, OutputKind::kDiscard);
  // Here "--null" has become a word, and render takes no words, so it is refused as an argument
  // and not as an option.
  EXPECT_EQ(Refused({"render", "--", "--null"}), WithHint("render: unexpected argument '--null'", "render"));
  EXPECT_EQ(Help({"--", "help"}).topic, "");
  EXPECT_EQ(Render({"--", "render", "-s1"}).milliseconds, 1000);
  EXPECT_EQ(Help({"help", "--", "render"}).topic, "render");
  EXPECT_EQ(Inspect({"inspect", "--", "--json"}).target, "--json");
  // The same word must not count twice: as the target it leaves the json flag unset.
  EXPECT_FALSE(Inspect({"inspect", "--", "--json"}).json);
  // After "--", -h is a word like any other.
  EXPECT_EQ(Registration("register", {"register", "--", "-h"}).module, "-h");
}

TEST(CommandLineTest, ShortOptionsTakeAttachedValuesAndBundle) {
  const RenderOptions attached = Render({"render", "-s3", "-oout.wav", "-q"});
  EXPECT_EQ(attached.milliseconds, 3000);
  EXPECT_EQ(attached.output_path, "out.wav");
  EXPECT_TRUE(attached.quiet);
  // The letters are read from left to right. q takes no value, so s is read as the next option; s
  // takes one, so the rest of the word, "2.5", is its value.
  const RenderOptions bundled = Render({"render", "-qs2.5"});
  EXPECT_TRUE(bundled.quiet);
  EXPECT_EQ(bundled.milliseconds, 2500);
  // The "-" directly after -o is its value, standard output, and not the start of another option.
  EXPECT_EQ(Render({"render", "-o-"}).output, OutputKind::kRawStdout);
  EXPECT_EQ(Render({"render", "-s", "0"}).milliseconds, 0);
  EXPECT_EQ(Refused({"render", "-s"}), WithHint("render: -s needs a length", "render"));
  EXPECT_EQ(Refused({"render", "-o"}), WithHint("render: -o needs a file name, or - for standard output", "render"));
}

TEST(CommandLineTest, DurationsAsUsersWriteThem) {
  struct Case {
    const char* text;
    std::int64_t milliseconds;
    bool rounded;
  };
  // Two fields are minutes and seconds, so "12:00" is 720 s; three add hours, so "1:02:03.25" is
  // 3600 + 120 + 3.25 s. Rounding happens after the unit is applied: 0.0000005 h is 1.8 ms and
  // becomes 2, while 0.00000013888 h is just under 0.5 ms and becomes 0.
  const Case cases[] = {
      {"90.5", 90'500, false},     {"1:30.5", 90'500, false},
      {"0:01", 1'000, false},      {"1:02:03.25", 3'723'250, false},
      {"500ms", 500, false},       {"0.5ms", 1, true},
      {"0.4999ms", 0, true},       {"90s", 90'000, false},
      {"1.5m", 90'000, false},     {"2min", 120'000, false},
      {"2h", 7'200'000, false},    {"0.0000005h", 2, true},
      {"0.00000013888h", 0, true}, {"596:31:23.647", kMaxMilliseconds, false},
      {"0:00.0005", 1, true},      {"12:00", 720'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Length> length = ParseDuration(c.text);
    ASSERT_TRUE(length);
    EXPECT_EQ((*length).milliseconds, c.milliseconds);
    EXPECT_EQ((*length).rounded, c.rounded);
  }
  // Fields after the first colon need two digits and stay below 60, which rules out "1:5",
  // "1:2:03" and "1:60". A unit needs a number before it, with no space between, and a clock time
  // has at most three fields.
  for (const char* bad : {"", "h", "1:", ":30", "1:60", "1:5", "1:60:00", "1:00:60", "1:2:03", "-1s", "1e3", "1 s",
                          "1hh", "1.5.5", "0x10", "1:30:00:00", "ms"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDuration(bad));
  }
  // 597 hours are 2149200000 ms, more than the limit of 2147483647 ms. The text is well formed, so
  // parsing succeeds.
  const Result<Length> past = ParseDuration("597:00:00");
  ASSERT_TRUE(past);
  EXPECT_GT((*past).milliseconds, kMaxMilliseconds) << "past the longest length, so refused by the caller";
  EXPECT_EQ(Render({"render", "--seconds", "1:30.5"}).milliseconds, 90'500);
  // Unlike SecondsText, the clock form has a fixed shape: two digits for minutes and seconds and
  // three for milliseconds, even when they are zero.
  EXPECT_EQ(ClockText(90'500), "0:01:30.500");
  EXPECT_EQ(ClockText(kMaxMilliseconds), "596:31:23.647");
  EXPECT_EQ(ClockText(0), "0:00:00.000");
}

TEST(CommandLineTest, MeritsAreDecimalHexOrNamedInOneGrammar) {
  struct Case {
    const char* text;
    std::optional<DWORD> merit;
  };
  // A leading zero does not mean octal: "010000000" is ten million. 4294967295 is the largest
  // DWORD, so the next number is refused instead of wrapping to 0. Names and the 0x prefix are
  // read in either case, and the whole text must match, so "12abc" and the bare "MERIT_" fail.
  const Case cases[] = {
      {"2097152", 0x200000},
      {"02097152", 0x200000},
      {"010000000", 10'000'000},
      {"0x00200000", 0x200000},
      {"0X1f", 0x1f},
      {"4294967295", 0xFFFFFFFF},
      {"MERIT_DO_NOT_USE", MERIT_DO_NOT_USE},
      {"merit_normal", MERIT_NORMAL},
      {"MERIT_SW_COMPRESSOR", MERIT_SW_COMPRESSOR},
      {"MERIT_HW_COMPRESSOR", MERIT_HW_COMPRESSOR},
      {"4294967296", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"0x", std::nullopt},
      {"0x-1", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"MERIT_", std::nullopt},
      {"0o17", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares optionals, so a refused text cannot be mistaken for a merit of 0.
    EXPECT_EQ(ParseMerit(c.text), c.merit);
  }
  // Fixes the size of the name table; adding a merit name means changing this count.
  EXPECT_EQ(MeritNames().size(), 6u);
}

TEST(CommandLineTest, MediaTypeNamesInAnyCaseAndTheTypesHelp) {
  // Both halves of the pair are written in unusual case, since each name is looked up separately.
  const ListOptions any_case = List({"list", "--type", "mediatype_audio/MediaSubtype_Pcm"});
  ASSERT_TRUE(any_case.question.output_type.has_value());
  EXPECT_EQ(any_case.question.output_type->first, MEDIATYPE_Audio);
  EXPECT_EQ(any_case.question.output_type->second, MEDIASUBTYPE_PCM);
  // "types" is accepted as a help topic next to the command names.
  EXPECT_EQ(Help({"help", "types"}).topic, "types");
  const std::string types = UsageText("types");
  for (const char* name : {"MEDIATYPE_Audio", "MEDIASUBTYPE_PCM", "MEDIATYPE_Video", "MEDIASUBTYPE_IEEE_FLOAT"}) {
    EXPECT_NE(types.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(types.find("FORMAT_"), std::string::npos) << "format types are not media types";
}

// The reader knows no command: any command's table of rules gets the same
// grammar, here a made-up one.
TEST(CommandLineTest, TheOptionReaderReadsAnyCommandsRules) {
  // Each rule gives the long name, the short letter (0 for none), whether a value is taken, and
  // the complaint when that value is missing. Flags have no complaint because they never wait for
  // a value.
  constexpr OptionRule kRules[] = {
      {"--level", 'l', true, "needs a level"},
      {"--fast", 'f', false, nullptr},
      {"--all", 0, false, nullptr},
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> read;  // "SPELLED=VALUE" per option, then "word:WORD" per word
  };
  // The first word is the command's name and is not returned among the words. Options keep the
  // spelling typed, so -l is not turned into --level, and a flag has an empty value, hence "-f=".
  // The reader lets "--level=" through with an empty value, and a lone "-" is a word.
  const Case cases[] = {
      {{"probe"}, {}},
      {{"probe", "--level=3", "x"}, {"--level=3", "word:x"}},
      {{"probe", "--level", "3"}, {"--level=3"}},
      {{"probe", "-l3", "-l", "4"}, {"-l=3", "-l=4"}},
      {{"probe", "-fl9"}, {"-f=", "-l=9"}},
      {{"probe", "--level="}, {"--level="}},
      {{"probe", "-", "--", "--all", "-f"}, {"word:-", "word:--all", "word:-f"}},
      {{"probe", "--all", "--fast", "--", "--level"}, {"--all=", "--fast=", "word:--level"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<ReadArgs> read = ReadOptions(c.args, kRules);
    ASSERT_TRUE(read) << read.Error().message;
    std::vector<std::string> seen;
    // Options are listed before words, so the expected lists show the order within each group but
    // not how options and words were mixed on the command line.
    for (const GivenOption& option : read->options) seen.push_back(option.spelled + "=" + option.value);
    for (const std::string& word : read->words) seen.push_back("word:" + word);
    EXPECT_EQ(seen, c.read);
  }
  // "-a" is unknown although "--all" exists, because that rule has no short letter. In "-fl" the
  // flag is read first, then l finds nothing left to take as its value, so the complaint is about
  // -l.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"probe", "--level"}, "probe: --level needs a level"},  {{"probe", "-fl"}, "probe: -l needs a level"},
      {{"probe", "--fast=1"}, "probe: --fast takes no value"}, {{"probe", "-f=1"}, "probe: -f takes no value"},
      {{"probe", "--slow"}, "probe: unknown option '--slow'"}, {{"probe", "-a"}, "probe: unknown option '-a'"},
      {{"probe", "-fa"}, "probe: unknown option '-a'"},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    Result<ReadArgs> read = ReadOptions(args, kRules);
    ASSERT_FALSE(read);
    // The hint is built from the command word in the arguments, even for the made-up "probe".
    EXPECT_EQ(read.Error().message, WithHint(message, "probe"));
  }
}

TEST(CommandLineTest, AUsageErrorIsOneLineWithAHint) {
  // The first argument chooses only the hint's topic; the message must already carry its own
  // "render: " prefix.
  const Failure render = UsageFailure("render", "render: unknown option '--loud'");
  EXPECT_EQ(render.message, "render: unknown option '--loud' (see 'tacitune help render')");
  EXPECT_EQ(render.message.find('\n'), std::string::npos);
  EXPECT_EQ(UsageFailure("", "no command given").message, "no command given (see 'tacitune help')");
}

TEST(CommandLineTest, UsageTextsSayWhatEachCommandTakes) {
  const std::string overview = UsageText();
  for (const char* word : {"register", "unregister", "list", "inspect", "render", "--null", "--realtime", "--seconds",
                           "--module", "--json", "-q", "TACITUNE_REGISTRY", "$XDG_DATA_HOME/tacitune/registry.reg",
                           "~/.local/share/tacitune/registry.reg", "2147483.647", "Exit status", "128+N"}) {
    EXPECT_NE(overview.find(word), std::string::npos) << word;
  }
  // The expected "standard\nerror" spans a line break, so wrapping this help text differently
  // breaks the check even when its words stay the same.
  const std::string render = UsageText("render");
  for (const char* word : {"usage: tacitune render", "--quiet", "0 to 2147483.647", "RF64", "Exit status",
                           "TACITUNE_REGISTRY", "standard\nerror"}) {
    EXPECT_NE(render.find(word), std::string::npos) << word;
  }
  for (const char* command : {"register", "unregister", "list", "inspect", "render", "help", "version"}) {
    // rfind with position 0 can match only at the very start, so the result is 0 when the text
    // begins with the usage line and npos otherwise.
    EXPECT_EQ(UsageText(command).rfind(std::string("usage: tacitune ") + command, 0), 0u) << command;
    EXPECT_NE(FindCommand(command), nullptr) << command;
  }
  // An unknown name gives a null pointer, so a caller must check the result before using it.
  EXPECT_EQ(FindCommand("play"), nullptr);
}

}  // namespace
}  // namespace tacitune::host
