/*
 * Turns the words after the program name into an Options value or a UsageError, and holds the
 * usage texts and the length formats that go with them. ParseCommandLine looks at the first word,
 * sets the command and hands the words to ParseRender, ParseList or ParseSimple; these let
 * ReadOptions split them against a table of rules and then interpret the result. Parsing stops at
 * the first error, whose topic UsageErrorLine turns into a pointer to a help text. Lengths are
 * read with integer arithmetic into whole milliseconds, and a value just above kMaxMilliseconds
 * stands for every length that is too long.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

#include "tools/known_guids.h"
#include "tools/merit_names.h"

namespace tacitune::host {

namespace {

// IsCommand accepts exactly these names, both as the first word and as a help topic. A name added
// here also needs its own branch in ParseCommandLine, because whatever is left at the end there is
// taken as unregister.
constexpr const char* kCommands[] = {"register", "unregister", "list", "inspect", "render", "help", "version"};

// One option a command takes: its long and short spellings, whether it
// takes a value, and what to say when the value is missing.
struct OptionRule {
  // Includes the two dashes. It is also the key by which the parsers recognise an option, so a
  // changed spelling has to be changed in their Is() calls too.
  const char* long_name;
  char short_name;  // 0 for none
  bool takes_value;
  // Must be set when takes_value is true, since it is appended to a std::string; a flag can leave
  // it null.
  const char* missing;  // "needs a file name", said after the option's spelling
};

constexpr OptionRule kRenderOptions[] = {
    {"--output", 'o', true, "needs a file name, or - for standard output"},
    {"--null", 0, false, nullptr},
    {"--seconds", 's', true, "needs a length"},
    {"--realtime", 0, false, nullptr},
    {"--module", 0, true, "needs a module file"},
    {"--quiet", 'q', false, nullptr},
    {"--keep-partial", 0, false, nullptr},
    {"--in-place", 0, false, nullptr},
    {"--progress", 0, false, nullptr},
    {"--no-progress", 0, false, nullptr},
};
// An option added here other than --json makes ParseList treat the command as a question to the
// mapper.
constexpr OptionRule kListOptions[] = {
    {"--json", 0, false, nullptr},
    {"--type", 0, true, "wants MAJOR/SUBTYPE, for example MEDIATYPE_Audio/MEDIASUBTYPE_PCM"},
    {"--min-merit", 0, true, "wants a number or a MERIT_ name"},
};
constexpr OptionRule kInspectOptions[] = {{"--json", 0, false, nullptr}};

// An option as given: the rule it matched, how it was spelled, its value.
struct GivenOption {
  // Points into the rule table given to ReadOptions, so that table must outlive this object; the
  // tables above are constants and do.
  const OptionRule* rule;
  // Kept as typed, "-o" or "--output", so that messages repeat what the user wrote. For a short
  // option in a bundle it is the dash and that one letter.
  std::string spelled;
  // Empty for a flag, but also for an option given an explicit empty value such as "--output=".
  std::string value;
};

// Options and words each keep their order, but how they were interleaved is lost: "list NAME
// --json" and "list --json NAME" read the same.
struct ReadArgs {
  std::vector<GivenOption> options;
  std::vector<std::string> words;
};

// Only chooses between "unknown option" and "unknown command" in an error. A lone "-" does not
// count as an option.
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The second field of a UsageError is the help topic that UsageErrorLine names, here the command
// itself.
UsageError Unexpected(const std::string& command, const std::string& arg) {
  return UsageError{command + ": unexpected argument '" + arg + "'", command};
}

UsageError UnknownOption(const std::string& command, const std::string& arg) {
  return UsageError{command + ": unknown option '" + arg + "'", command};
}

UsageError TakesNoValue(const std::string& command, const std::string& spelled) {
  return UsageError{command + ": " + spelled + " takes no value", command};
}

// Reads a command's words as getopt_long does: "--name=value" or "--name
// value", "-xVALUE" or "-x VALUE", short flags bundled ("-qx"), "--" ends
// the options. A value given to a flag, in any spelling, is refused in one
// message.
std::variant<ReadArgs, UsageError> ReadOptions(const std::vector<std::string>& args,
                                               std::span<const OptionRule> rules) {
  // args[0] is the command, so args must not be empty; reading starts at the word after it.
  const std::string& command = args[0];
  ReadArgs read;
  bool words_only = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are words, not options. After "--" everything is a word,
    // which is how a name starting with a dash is passed.
    if (words_only || arg.size() < 2 || arg[0] != '-') {
      read.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      words_only = true;
      continue;
    }
    // The value of an option that takes one: attached, or the next word.
    auto take_value = [&](const OptionRule& rule, const std::string& spelled,
                          std::optional<std::string> attached) -> std::optional<UsageError> {
      if (!attached) {
        // The next word is taken as it stands, even when it starts with a dash; that is what lets
        // "-o -" work. Moving i forward here, by reference, keeps the outer loop from reading the
        // value again as an argument.
        if (i + 1 >= args.size()) return UsageError{command + ": " + spelled + " " + rule.missing, command};
        attached = args[++i];
      }
      read.options.push_back({&rule, spelled, *attached});
      return std::nullopt;
    };
    if (arg[1] == '-') {
      // Without a "=", eq is npos and substr yields the whole argument. Only the first "=" splits,
      // so "--module=a=b" has the value "a=b".
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const OptionRule* rule = nullptr;
      for (const OptionRule& candidate : rules) {
        // The whole name has to match: "--sec" is not accepted for "--seconds".
        if (name == candidate.long_name) rule = &candidate;
      }
      if (!rule) return UnknownOption(command, name);
      // No value and an empty value differ: "--seconds 3" leaves this unset and reads the next
      // word, while "--seconds=" sets it to an empty string and leaves the next word alone.
      std::optional<std::string> attached;
      if (eq != std::string::npos) attached = arg.substr(eq + 1);
      if (!rule->takes_value) {
        if (attached) return TakesNoValue(command, name);
        read.options.push_back({rule, name, {}});
        continue;
      }
      if (auto error = take_value(*rule, name, attached)) return *error;
      continue;
    }
    // Walks a bundle letter by letter until one takes a value. "-qs3" records -q, then -s with the
    // value "3".
    for (size_t at = 1; at < arg.size(); ++at) {
      const std::string spelled = std::string("-") + arg[at];
      const OptionRule* rule = nullptr;
      for (const OptionRule& candidate : rules) {
        // The test for 0 keeps rules without a short name out of the comparison.
        if (candidate.short_name != 0 && arg[at] == candidate.short_name) rule = &candidate;
      }
      // When the first letter is unknown the message quotes the whole argument, since it was
      // probably not meant as a bundle; later on it quotes only the letter at fault.
      if (!rule) return UnknownOption(command, at == 1 ? arg : spelled);
      if (rule->takes_value) {
        std::optional<std::string> attached;
        // What remains of the argument is the value, "=" included: "-s=3" gives "=3", which
        // ParseDuration then refuses.
        if (at + 1 < arg.size()) attached = arg.substr(at + 1);
        if (auto error = take_value(*rule, spelled, attached)) return *error;
        // The value used up the rest of the bundle, or the bundle ended here, so no letters are
        // left to read.
        break;
      }
      // Without this test "-q=1" would go on to "=" and be reported as an unknown option instead
      // of a flag that takes no value.
      if (at + 1 < arg.size() && arg[at + 1] == '=') return TakesNoValue(command, spelled);
      read.options.push_back({rule, spelled, {}});
    }
  }
  return read;
}

// Matches by the rule's long name, so "-o" and "--output" are one option here. Building a
// std::string compares the text; two equal literals need not have the same address.
bool Is(const GivenOption& option, const char* long_name) { return option.rule->long_name == std::string(long_name); }

std::variant<Options, UsageError> ParseRender(const std::vector<std::string>& args, Options options) {
  // Has to stay alive for the rest of the function, because read below refers into it.
  auto read_or_error = ReadOptions(args, kRenderOptions);
  if (auto* error = std::get_if<UsageError>(&read_or_error)) return *error;
  const ReadArgs& read = std::get<ReadArgs>(read_or_error);
  if (!read.words.empty()) return Unexpected("render", read.words[0]);
  // Remember that each option was seen at all. options.output alone could not reveal a conflict,
  // as the later of the two overwrites it.
  bool output_given = false;
  bool null_given = false;
  for (const GivenOption& option : read.options) {
    if (Is(option, "--output")) {
      // Reached by "--output=" or an empty next word, since ReadOptions itself reports an option
      // with nothing after it. The text is the same in both cases.
      if (option.value.empty()) return UsageError{"render: " + option.spelled + " " + option.rule->missing, "render"};
      output_given = true;
      options.output_path = option.value;
      // A lone "-" selects raw output on standard output; "./-" would name a file called "-".
      options.output = option.value == "-" ? OutputKind::kRawStdout : OutputKind::kWavFile;
    } else if (Is(option, "--null")) {
      null_given = true;
      options.output = OutputKind::kDiscard;
    } else if (Is(option, "--seconds")) {
      std::int64_t ms = 0;
      bool rounded = false;
      // ParseDuration succeeds for a well-formed length that is too long and returns
      // kMaxMilliseconds + 1, so the range has to be tested here as well.
      if (!ParseDuration(option.value, &ms, &rounded) || ms > kMaxMilliseconds) {
        return UsageError{"render: " + option.spelled +
                              " wants a length from 0 to 2147483.647 s (596:31:23.647), not '" + option.value + "'",
                          "render"};
      }
      options.milliseconds = ms;
      // The last --seconds counts, so a note about an earlier one no longer applies: "--seconds
      // 1.0004 --seconds 2" ends with no note, though the first was rounded to 1 s.
      std::erase_if(options.notes, [](const std::string& note) { return note.rfind("--seconds", 0) == 0; });
      if (rounded) {
        options.notes.push_back("--seconds " + option.value + " is taken as " + SecondsText(ms) +
                                " s: lengths are whole milliseconds");
      }
    } else if (Is(option, "--realtime")) {
      options.realtime = true;
    } else if (Is(option, "--quiet")) {
      options.quiet = true;
    } else if (Is(option, "--keep-partial")) {
      options.keep_partial = true;
    } else if (Is(option, "--in-place")) {
      options.in_place = true;
    } else if (Is(option, "--progress")) {
      options.progress = ProgressMode::kAlways;  // the last of the two counts
    } else if (Is(option, "--no-progress")) {
      options.progress = ProgressMode::kNever;
    } else if (Is(option, "--module")) {
      if (option.value.empty()) return UsageError{"render: --module needs a module file", "render"};
      options.module_path = option.value;
    }
  }
  // Tested after the loop so that the order of the two options does not matter.
  if (output_given && null_given) return UsageError{"render: -o and --null exclude each other", "render"};
  // Looks at the final output kind, so "--in-place -o out.wav" and "-o out.wav --in-place" are
  // both accepted, and after several -o the last one decides.
  if (options.in_place && options.output != OutputKind::kWavFile) {
    return UsageError{"render: --in-place writes a WAV file (-o FILE); it does not combine with -o - or --null",
                      "render"};
  }
  if (options.keep_partial && options.output != OutputKind::kWavFile) {
    return UsageError{"render: --keep-partial keeps a WAV file (-o FILE); it does not combine with -o - or --null",
                      "render"};
  }
  return options;
}

// register, unregister, inspect, version and help: the options `rules`
// allow and at most `max_targets` words.
std::variant<Options, UsageError> ParseSimple(const std::vector<std::string>& args, Options options, size_t max_targets,
                                              std::span<const OptionRule> rules) {
  // options arrives with its command already set by the caller; that command decides below where
  // the word goes.
  const std::string& command = args[0];
  auto read_or_error = ReadOptions(args, rules);
  if (auto* error = std::get_if<UsageError>(&read_or_error)) return *error;
  const ReadArgs& read = std::get<ReadArgs>(read_or_error);
  for (const GivenOption& option : read.options) {
    if (Is(option, "--json")) options.json = true;
  }
  for (size_t i = 0; i < read.words.size(); ++i) {
    // i == max_targets is the first word too many; with a limit of 0 that is the first word of
    // all. An empty word is refused rather than stored, so it cannot pass for a target that was
    // not given.
    if (i == max_targets || read.words[i].empty()) return Unexpected(command, read.words[i]);
  }
  // Only the first word is stored, so a limit above 1 would accept words and then drop them.
  if (!read.words.empty()) {
    // For help the word is a topic. ParseCommandLine checks it afterwards, as this function knows
    // nothing of the names allowed.
    if (options.command == Command::kHelp) {
      options.help_topic = read.words[0];
    } else {
      options.target = read.words[0];
    }
  }
  return options;
}

std::variant<Options, UsageError> ParseList(const std::vector<std::string>& args, Options options) {
  auto read_or_error = ReadOptions(args, kListOptions);
  if (auto* error = std::get_if<UsageError>(&read_or_error)) return *error;
  const ReadArgs& read = std::get<ReadArgs>(read_or_error);
  MapperQuestion& question = options.mapper_question;
  for (const GivenOption& option : read.options) {
    if (Is(option, "--json")) {
      options.json = true;
      // --json only changes the output format, so it must not reach the line below that turns the
      // listing into a question.
      continue;
    }
    question.asked = true;
    if (Is(option, "--type")) {
      // Hides the outer error on purpose of the call below, which fills it with the reason for a
      // refused type.
      std::string error;
      question.output_type = ParseOutputType(option.value, &error);
      // An unknown name points at the list of names.
      if (!question.output_type) {
        // A message that begins with "wants" is about the form of the value and sends the user to
        // the usage of list. This relies on how ParseOutputType words its errors, so the two have
        // to change together.
        return UsageError{"list: --type " + error, error.rfind("wants", 0) == 0 ? "list" : "types"};
      }
    } else if (Is(option, "--min-merit")) {
      const auto merit = ParseMerit(option.value);
      if (!merit) {
        return UsageError{"list: --min-merit wants a decimal number, a hex number with 0x or a MERIT_ name, not '" +
                              option.value + "'",
                          "list"};
      }
      question.minimum_merit = *merit;
    }
  }
  for (const std::string& word : read.words) {
    question.asked = true;
    // Has to be refused before it is stored: an empty question.filter means that no name was given
    // yet, and the next test relies on that.
    if (word.empty()) return UsageError{"list: an empty filter name", "list"};
    if (!question.filter.empty()) return UsageError{"list: at most one filter name or class identifier", "list"};
    question.filter = word;
  }
  return options;
}

}  // namespace

namespace {

// True for an empty string as well, so callers that need at least one digit test for that
// themselves.
bool AllDigits(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }

// `text` (D, D.F or .F, digits only) times `unit_ms`, as whole milliseconds
// rounded half up, exactly: the digits are multiplied as a decimal string,
// so no length is ever rounded twice or through binary fractions.
bool ScaledDecimal(const std::string& text, std::int64_t unit_ms, std::int64_t* milliseconds, bool* rounded) {
  // The outputs are written only on success, so a caller must not read them after false.
  const auto point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  // One side of the point may be empty, so "5." and ".5" are numbers while "." and an empty text
  // are not. A second point ends up in fraction and fails the digit test, as does any sign.
  if (!AllDigits(whole) || !AllDigits(fraction) || (whole.empty() && fraction.empty())) return false;
  // Little-endian digits of whole and fraction together, times unit_ms.
  std::string digits = whole + fraction;
  // Works like multiplication on paper, lowest digit first. "1.5" with a unit of 60000 starts as
  // 5, 1 and becomes 0, 0, 0, 0, 0, 9, that is 900000; dropping the one fraction digit leaves
  // 90000 ms.
  std::vector<int> product(digits.rbegin(), digits.rend());
  for (int& digit : product) digit -= '0';
  std::int64_t carry = 0;
  for (int& digit : product) {
    // unit_ms has several digits, so the carry can be far larger than 9; 64 bits hold it easily
    // for the units used here.
    const std::int64_t value = digit * unit_ms + carry;
    digit = static_cast<int>(value % 10);
    carry = value / 10;
  }
  // The carry left over can span several digits, each of which becomes a place of its own. In the
  // "1.5" case it is 9000 and adds 0, 0, 0, 9.
  for (; carry != 0; carry /= 10) product.push_back(static_cast<int>(carry % 10));
  // The lowest fraction.size() digits are below a millisecond.
  const size_t below = fraction.size();
  std::int64_t ms = 0;
  // Goes from the highest digit down and stops above the fraction. product is never shorter than
  // the fraction, because it began with all of its digits.
  for (size_t i = product.size(); i > below; --i) {
    ms = ms * 10 + product[i - 1];
    // Clamping in every round keeps ms * 10 from overflowing however many digits the text has.
    if (ms > kMaxMilliseconds) ms = kMaxMilliseconds + 1;  // out of range, whatever follows
  }
  bool nonzero_below = false;
  // Any non-zero digit dropped makes the result inexact, also when it is rounded down: "0.0004"
  // seconds gives 0 ms with rounded set.
  for (size_t i = 0; i < below; ++i) nonzero_below = nonzero_below || product[i] != 0;
  // The highest dropped digit alone decides on half up: "0.0005" seconds leaves a 5 there and
  // becomes 1 ms. A value already clamped is not raised further.
  if (below > 0 && product[below - 1] >= 5 && ms <= kMaxMilliseconds) ++ms;
  *rounded = nonzero_below;
  *milliseconds = ms;
  return true;
}

// "H:MM:SS.f" or "M:SS.f": the fields before the seconds are whole numbers,
// those after the first below 60.
bool ParseClock(const std::string& text, std::int64_t* milliseconds, bool* rounded) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Each round takes the text up to the next colon; the part after the last colon is added below
  // the loop. "1:02:03.25" gives "1", "02" and "03.25".
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    fields.push_back(text.substr(start, colon - start));
  }
  fields.push_back(text.substr(start));
  if (fields.size() < 2 || fields.size() > 3) return false;
  std::int64_t minutes = 0;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    const std::string& field = fields[i];
    // The limit of seven digits keeps std::stoll from throwing and the sums below far from
    // overflow.
    if (field.empty() || field.size() > 7 || !AllDigits(field)) return false;
    const std::int64_t value = std::stoll(field);
    // Only the middle field of H:MM:SS gets here with i above 0. So "90:00" is ninety minutes, but
    // "1:90:00" and "1:2:03" are refused.
    if (i > 0 && (field.size() != 2 || value >= 60)) return false;
    minutes = minutes * 60 + value;
  }
  const std::string& seconds = fields.back();
  // The fraction is cut off so that the two-digit rule applies to the whole seconds only; without
  // a point, substr keeps everything.
  const std::string whole_seconds = seconds.substr(0, seconds.find('.'));
  // Length and digits are tested before std::stoi, which would throw on text that is not a number.
  if (whole_seconds.size() != 2 || !AllDigits(whole_seconds) || std::stoi(whole_seconds) >= 60) return false;
  std::int64_t ms = 0;
  if (!ScaledDecimal(seconds, 1000, &ms, rounded)) return false;
  // For "1:02:03.25" minutes is 62, so 3720000 is added to 3250 and gives 3723250 ms. The sum is
  // then clamped to the same out-of-range value that ScaledDecimal uses.
  ms += minutes * 60'000;
  *milliseconds = std::min(ms, kMaxMilliseconds + 1);
  return true;
}

}  // namespace

// Accepts plain seconds only: "90.5" gives 90500 ms, while "90s" and "1:30" are refused.
bool ParseDecimalSeconds(const std::string& text, std::int64_t* milliseconds, bool* rounded) {
  return ScaledDecimal(text, 1000, milliseconds, rounded);
}

bool ParseDuration(const std::string& text, std::int64_t* milliseconds, bool* rounded) {
  // A colon settles the form, so a clock time cannot carry a unit as well: "1:30s" fails in
  // ParseClock.
  if (text.find(':') != std::string::npos) return ParseClock(text, milliseconds, rounded);
  struct Unit {
    const char* suffix;
    std::int64_t ms;
  };
  // Longest suffix first, so "ms" is not read as "s".
  constexpr Unit kUnits[] = {{"min", 60'000}, {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
  for (const Unit& unit : kUnits) {
    const std::string suffix = unit.suffix;
    // The text has to be longer than the suffix, so a unit without a number is never cut down to
    // an empty string. Suffixes are matched in lower case only.
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return ScaledDecimal(text.substr(0, text.size() - suffix.size()), unit.ms, milliseconds, rounded);
    }
  }
  // No unit means seconds.
  return ScaledDecimal(text, 1000, milliseconds, rounded);
}

std::string SecondsText(std::int64_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const std::int64_t rest = milliseconds % 1000; rest != 0) {
    // Adding 1000 and cutting off the leading 1 keeps the zeros in front: for 1050 ms the rest is
    // 50, "1050" becomes "050", then "05", and the text is "1.05". The loop that strips zeros
    // stops in time because rest is not 0.
    std::string digits = std::to_string(1000 + rest).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::string ClockText(std::int64_t milliseconds) {
  char text[48];
  // The hours are not padded or wrapped at 24, so 3723250 ms reads "1:02:03.250". The casts make
  // the arguments match %lld whatever type std::int64_t is.
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(milliseconds / 3'600'000),
                static_cast<long long>(milliseconds / 60'000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
                static_cast<long long>(milliseconds % 1000));
  return text;
}

// Compares whole names and respects case, so neither "List" nor an abbreviation is a command.
bool IsCommand(const std::string& name) {
  for (const char* command : kCommands) {
    if (name == command) return true;
  }
  return false;
}

std::variant<Options, UsageError> ParseCommandLine(const std::vector<std::string>& given) {
  Options options;
  // `tacitune -- COMMAND`: the "--" ends the tool's own (absent) options.
  const std::vector<std::string> args(given.begin() + (!given.empty() && given[0] == "--" ? 1 : 0), given.end());
  if (args.empty()) return UsageError{"no command given", ""};
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    if (args.size() > 1) return Unexpected("help", args[1]);
    // Returned untouched, so the default command of Options is what answers --help.
    return options;
  }
  if (command == "--version") {
    if (args.size() > 1) return Unexpected("version", args[1]);
    options.command = Command::kVersion;
    return options;
  }
  // From here on the first word is known to be in kCommands; the branches below depend on it.
  if (!IsCommand(command)) {
    return UsageError{
        LooksLikeOption(command) ? "unknown option '" + command + "'" : "unknown command '" + command + "'", ""};
  }
  // `tacitune COMMAND --help` (or -h) anywhere before "--" asks for that
  // command's usage, `help` too.
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      options.command = Command::kHelp;
      options.help_topic = command;
      return options;
    }
  }
  if (command == "render") {
    options.command = Command::kRender;
    return ParseRender(args, options);
  }
  if (command == "help") {
    options.command = Command::kHelp;
    // The empty rule list makes any option an unknown one; the limit of 1 allows a single topic.
    auto parsed = ParseSimple(args, options, 1, {});
    // The topic is checked only when parsing succeeded; otherwise parsed already holds an error,
    // which is returned as it is. No topic at all is valid and leads to the overview.
    if (const auto* help = std::get_if<Options>(&parsed);
        help && !help->help_topic.empty() && !IsCommand(help->help_topic) && !IsHelpTopic(help->help_topic)) {
      return UsageError{"help: unknown command '" + help->help_topic + "'", ""};
    }
    return parsed;
  }
  if (command == "version") {
    options.command = Command::kVersion;
    return ParseSimple(args, options, 0, {});
  }
  if (command == "list") {
    options.command = Command::kList;
    return ParseList(args, options);
  }
  if (command == "inspect") {
    options.command = Command::kInspect;
    return ParseSimple(args, options, 1, kInspectOptions);
  }
  // Only register and unregister can still be here, as the other names in kCommands have returned
  // above.
  options.command = command == "register" ? Command::kRegister : Command::kUnregister;
  return ParseSimple(args, options, 1, {});
}

namespace {

// Shared by the usage of the commands that use the registry and by the overview, so the wording is
// kept in one place.
constexpr const char* kRegistryText =
    "The registry is one text file: $TACITUNE_REGISTRY if set, otherwise\n"
    "$XDG_DATA_HOME/tacitune/registry.reg (when XDG_DATA_HOME is an absolute path),\n"
    "otherwise ~/.local/share/tacitune/registry.reg.\n";

// 128+N follows the shell's convention for signals: Ctrl-C sends SIGINT, number 2, hence 130.
constexpr const char* kExitText =
    "Exit status: 0 success; 1 the operation failed (the message names the result\n"
    "code); 2 usage error; 128+N a render stopped by signal N (130 for Ctrl-C).\n";

// Returns the text of the first topic that matches. Any other topic, the empty one included, falls
// through to the overview at the end, so an unknown name has to be refused before this is called.
std::string CommandUsage(const std::string& topic) {
  if (topic == "register" || topic == "unregister") {
    // The two commands share their text except for the paragraph on what is called and what
    // changes.
    const bool reg = topic == "register";
    return std::string("usage: tacitune ") + topic + " [MODULE]\n\n" +
           (reg ? "Calls DllRegisterServer of MODULE: writes its COM class keys and its\n"
                  "filter-mapper entry into the registry file.\n"
                : "Calls DllUnregisterServer of MODULE: removes what register wrote. Any copy\n"
                  "of the module removes the registration of its class, wherever it was\n"
                  "registered from.\n") +
           "MODULE defaults to the module beside this tool (<tool's directory>/tacitune.so).\n"
           "Use -- before a MODULE whose name starts with '-'.\n\n"
           "The messages name the registry file and, when it refused the file, why.\n\n" +
           kRegistryText + "\n" + kExitText;
  }
  if (topic == "list") {
    // The std::string around the literal is needed for the + that follows, since two C strings
    // cannot be added.
    return std::string(
               "usage: tacitune list [--json]\n"
               "       tacitune list [--json] [--type MAJOR/SUBTYPE] [--min-merit MERIT] [NAME|CLSID]\n\n"
               "Lists every filter the filter mapper knows: name, class identifier, merit,\n"
               "module and pins. Each pin shows its registered name and, when the filter can\n"
               "be created, the name the pin gives itself.\n\n"
               "  --json   one JSON document: {\"registry_file\": PATH, \"filters\": [FILTER...]},\n"
               "           described in tacitune(1)\n\n"
               "Each word size has its own view of the registrations (a 32-bit process uses\n"
               "HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID, as on 64-bit Windows): list says which it\n"
               "shows, then lists the other word size's, which this tool cannot load.\n\n"
               "With a question, asks the filter mapper (IFilterMapper2::EnumMatchingFilters)\n"
               "which filters match, highest merit first:\n\n"
               "  --type MAJOR/SUBTYPE  an output pin of that media type: platform names such\n"
               "                        as MEDIATYPE_Audio/MEDIASUBTYPE_PCM (any case; see\n"
               "                        'tacitune help types'), class identifiers, or * for any\n"
               "  --min-merit MERIT     at least that merit: a decimal number, a hex number\n"
               "                        with 0x, or a MERIT_ name (MERIT_PREFERRED,\n"
               "                        MERIT_NORMAL, MERIT_UNLIKELY, MERIT_DO_NOT_USE,\n"
               "                        MERIT_SW_COMPRESSOR, MERIT_HW_COMPRESSOR)\n"
               "  NAME|CLSID            only the filter of that name or class identifier;\n"
               "                        exit status 1 when no filter matches\n"
               "  --json                the question and the matching FILTER objects as JSON\n\n"
               "Options take their value as --type=VALUE or --type VALUE; use -- before a\n"
               "NAME that starts with '-'.\n\n") +
           kRegistryText + "\n" + kExitText;
  }
  if (topic == "inspect") {
    return std::string(
               "usage: tacitune inspect [--json] [CLSID|MODULE|NAME]\n\n"
               "Creates the filter (by class identifier or a registered filter's friendly\n"
               "name, in any case, through COM activation; the Tacitune class by default; or\n"
               "straight from a module file, a word with a slash or naming something on disk)\n"
               "and shows what a graph sees: its name, class, state, interfaces, and each pin\n"
               "with its own name, registered name, identifier, direction, interfaces,\n"
               "connection and media types.\n\n"
               "  --json   the same as one JSON document, with the same FILTER objects as\n"
               "           list --json (described in tacitune(1))\n\n") +
           kRegistryText + "\n" + kExitText;
  }
  if (topic == "render") {
    return std::string(
               "usage: tacitune render [-o FILE | -o - | --null] [--seconds S] [--realtime]\n"
               "                       [--module PATH] [-q] [--keep-partial] [--in-place]\n"
               "                       [--progress | --no-progress]\n\n"
               "Plays the silence source into the tool's sink.\n\n"
               "  -o, --output FILE  a WAV file (default silence.wav), RF64 beyond 4 GiB; a\n"
               "                     regular file is replaced only when complete, a device,\n"
               "                     FIFO, socket or /dev/stdout is written in place, its\n"
               "                     header giving the exact length before the data\n"
               "  -o -               raw PCM on standard output (refused on a terminal)\n"
               "  --null             check the data and drop it\n"
               "  -s, --seconds S    the length (default 10), from 0 to 2147483.647 s, kept\n"
               "                     in whole milliseconds: decimal seconds (90.5), with a\n"
               "                     unit (500ms, 90s, 1.5m, 2min, 2h), or M:SS / H:MM:SS\n"
               "                     with a fraction (1:30.5, 1:02:03.25)\n"
               "  --realtime         pace the render by a reference clock\n"
               "  --module PATH      create the filter from this module file, not through\n"
               "                     the registry\n"
               "  -q, --quiet        no notes, no summary, no progress; warnings and errors\n"
               "                     still show\n"
               "  --keep-partial     on a stop signal, keep a valid WAV of what was rendered\n"
               "                     (header sized to the frames written) instead of the\n"
               "                     old file\n"
               "  --in-place         write a regular file directly under its name (for a\n"
               "                     directory that takes no new file); not atomic: the\n"
               "                     old contents go at once, a failed render leaves it empty\n"
               "  --progress         show the progress line also when standard error is no\n"
               "                     terminal\n"
               "  --no-progress      hide the progress line; the summary still shows\n\n"
               "Short options take their value attached or next (-s3, -s 3, -oout.wav);\n"
               "long ones after = or next (--seconds=3, --seconds 3).\n\n"
               "Without --module the filter comes through COM activation, or from the module\n"
               "beside the tool when its class is not registered. Messages go to standard\n"
               "error; a render that takes longer than a second shows its progress there\n"
               "when it is a terminal (length, share, speed, time taken and time left). A message that cannot be "
               "written does not change the\n"
               "exit status: the render's result is its output.\n\n") +
           kRegistryText + "\n" + kExitText;
  }
  if (topic == "help") {
    return "usage: tacitune help [COMMAND | types]\n\nShows the usage of COMMAND, the media type names that\n"
           "list --type takes (types), or the overview.\n";
  }
  if (topic == "version") {
    return "usage: tacitune version\n\nShows the version, the word size, the build type and the compiler.\n";
  }
  if (topic == "types") {
    std::string text =
        "Media type names that list --type takes (any case), as MAJOR/SUBTYPE; a class\n"
        "identifier or * stands for any other:\n\n";
    // The names come from KnownNames rather than from a list written here, so this text follows
    // that table.
    for (const char* prefix : {"MEDIATYPE_", "MEDIASUBTYPE_"}) {
      // Converted to std::string to compare the text; comparing the pointers would depend on where
      // the literals are stored.
      text += std::string(prefix) == "MEDIATYPE_" ? "Major types:\n" : "Subtypes:\n";
      for (const std::string& name : KnownNames(prefix)) text += "  " + name + "\n";
    }
    return text;
  }
  return std::string(
             "usage: tacitune COMMAND [ARGS]\n"
             "\n"
             "  register [MODULE]     register the filter module (default: the one beside this tool)\n"
             "  unregister [MODULE]   remove its registration\n"
             "  list [--json]         list every filter the filter mapper knows\n"
             "  list [--json] [--type MAJOR/SUBTYPE] [--min-merit MERIT] [NAME|CLSID]\n"
             "                        ask the filter mapper which filters match\n"
             "  inspect [--json] [CLSID|MODULE|NAME]\n"
             "                        create the filter and show its interfaces, pins and media types\n"
             "  render [-o FILE | -o - | --null] [--seconds S] [--realtime] [--module PATH] [-q]\n"
             "                        play the silence source into a sink: a WAV file (silence.wav),\n"
             "                        raw PCM on standard output (-o -), or nowhere (--null);\n"
             "                        S from 0 to 2147483.647 seconds (90.5, 500ms, 2h, 1:30.5)\n"
             "  check [MODULE|CLSID|NAME] [--json] [--junit FILE] [--only GROUP|ID] [--expect FILE] ...\n"
             "                        check a filter module against the rules a graph relies on\n"
             "                        (tacitune check --help)\n"
             "  help [COMMAND|types]  show this text, the usage of COMMAND, or the media type names\n"
             "  version               show the version, word size, build type and compiler\n"
             "\n") +
         kRegistryText + "\n" + kExitText;
}

}  // namespace

// Covers topics that are not commands. A new one needs its text in CommandUsage too, or help would
// accept it and show the overview.
bool IsHelpTopic(const std::string& name) { return name == "types"; }

std::string UsageText(const std::string& topic) { return CommandUsage(topic); }

// An empty topic points to plain 'tacitune help'. For "render --seconds" without a value the line
// is: tacitune: render: --seconds needs a length (see 'tacitune help render').
std::string UsageErrorLine(const UsageError& error) {
  return "tacitune: " + error.message + " (see 'tacitune help" + (error.topic.empty() ? "" : " " + error.topic) +
         "')\n";
}

}  // namespace tacitune::host
