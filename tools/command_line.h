// The command line of the `tacitune` host: which command, with what.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/mapper_list.h"

namespace tacitune::host {

enum class Command { kHelp, kVersion, kRegister, kUnregister, kList, kInspect, kRender };

// Whether a render shows its progress line (-q hides it whatever this says).
enum class ProgressMode {
  kTerminal,  // when standard error is a terminal
  kAlways,    // --progress
  kNever,     // --no-progress: the summary still shows
};

enum class OutputKind {
  kWavFile,    // a WAV file, silence.wav unless -o names another
  kRawStdout,  // -o -: raw PCM on standard output
  kDiscard,    // --null: checked, then dropped
};

// The longest length the filter can represent: 2,147,483,647 ms.
inline constexpr std::int64_t kMaxMilliseconds = 2147483647;

struct Options {
  Command command = Command::kHelp;
  // help: the command whose usage is asked for; empty for the overview.
  std::string help_topic;
  // register/unregister: the module file; inspect: a class identifier or a
  // module file. Empty for the default (the module beside the tool, or the
  // Tacitune class).
  std::string target;
  OutputKind output = OutputKind::kWavFile;
  std::string output_path = "silence.wav";
  // render --seconds, in the whole milliseconds the filter keeps.
  std::int64_t milliseconds = 10'000;
  bool realtime = false;
  // render -q: no notes, no progress; warnings and errors still show.
  bool quiet = false;
  // render --keep-partial: a stop signal completes the WAV file with what
  // was rendered instead of leaving the old file.
  bool keep_partial = false;
  // render --in-place: a regular file is written directly, not replaced.
  bool in_place = false;
  ProgressMode progress = ProgressMode::kTerminal;
  // list/inspect --json.
  bool json = false;
  // render --module: create the filter from this file directly.
  std::string module_path;
  // render --clsid: the class to create instead of the silence filter's.
  std::optional<GUID> render_clsid;
  // Things the user should hear about the command line itself (a length
  // that was rounded), for standard error.
  std::vector<std::string> notes;
  // list with --type, --min-merit or a filter: the question put to the
  // filter mapper.
  MapperQuestion mapper_question;
};

struct UsageError {
  std::string message;
  // The command whose help the hint points at; empty for the overview.
  std::string topic;
};

// argv[0] excluded. Never throws.
std::variant<Options, UsageError> ParseCommandLine(const std::vector<std::string>& args);

// A decimal number of seconds ("2", "2.5", ".25"; no sign, exponent or hex)
// as whole milliseconds, rounded half up as the filter rounds; false when
// the text is not such a number. `*rounded` tells whether digits below a
// millisecond changed the value.
bool ParseDecimalSeconds(const std::string& text, std::int64_t* milliseconds, bool* rounded);

// A length as users write it, as whole milliseconds rounded half up
// exactly as ParseDecimalSeconds does: decimal seconds ("90.5"), with a unit
// ("500ms", "90s", "1.5m", "2min", "2h"), or a clock ("1:30.5" for M:SS,
// "1:02:03.5" for H:MM:SS; the fields after the first below 60, the seconds
// two digits). A value past kMaxMilliseconds comes back as more than it.
bool ParseDuration(const std::string& text, std::int64_t* milliseconds, bool* rounded);

// "2.5" for 2500 ms: the shortest decimal form of a length.
std::string SecondsText(std::int64_t milliseconds);

// "0:00:02.500" for 2500 ms: H:MM:SS.mmm.
std::string ClockText(std::int64_t milliseconds);

// Whether `name` is one of the tool's commands.
bool IsCommand(const std::string& name);
// A help topic that is not a command: "types", the media type names.
bool IsHelpTopic(const std::string& name);
// `tacitune help` (empty topic), `tacitune help COMMAND` or `help types`.
std::string UsageText(const std::string& topic = "");

// The one line a usage error prints on standard error, with its hint.
std::string UsageErrorLine(const UsageError& error);

}  // namespace tacitune::host
