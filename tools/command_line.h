// The command line of the `tacitune` host: which command, with what.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tools/mapper_list.h"

namespace tacitune::host {

enum class Command { kHelp, kVersion, kRegister, kUnregister, kList, kInspect, kRender };

enum class OutputKind {
  kWavFile,    // a WAV file, silence.wav unless -o names another
  kRawStdout,  // -o -: raw PCM on standard output
  kDiscard,    // --null: checked, then dropped
};

struct Options {
  Command command = Command::kHelp;
  // register/unregister: the module file; inspect: a class identifier or a
  // module file. Empty for the default (the module beside the tool, or the
  // Tacitune class).
  std::string target;
  OutputKind output = OutputKind::kWavFile;
  std::string output_path = "silence.wav";
  double seconds = 10.0;
  bool realtime = false;
  // render --module: create the filter from this file directly.
  std::string module_path;
  // list with options: the question put to the filter mapper.
  MapperQuestion mapper_question;
};

struct UsageError {
  std::string message;
};

// The longest length the filter can represent: 2,147,483,647 ms.
inline constexpr double kMaxSeconds = 2147483.647;

// argv[0] excluded. Never throws.
std::variant<Options, UsageError> ParseCommandLine(const std::vector<std::string>& args);

// The text `tacitune help` prints.
const char* UsageText();

}  // namespace tacitune::host
