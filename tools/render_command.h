// tacitune render: the silence source played into the tool's sink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "platform/types.h"
#include "tools/command_line.h"

namespace tacitune::host {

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

struct RenderOptions {
  OutputKind output = OutputKind::kWavFile;
  std::string output_path = "silence.wav";
  // --seconds, in the whole milliseconds the filter keeps.
  std::int64_t milliseconds = 10'000;
  bool realtime = false;
  // -q: no notes, no progress; warnings and errors still show.
  bool quiet = false;
  // --keep-partial: a stop signal completes the WAV file with what was
  // rendered instead of leaving the old file.
  bool keep_partial = false;
  // --in-place: a regular file is written directly, not replaced.
  bool in_place = false;
  ProgressMode progress = ProgressMode::kTerminal;
  // --module: create the filter from this file directly.
  std::string module_path;
  // --clsid: the class to create instead of the silence filter's.
  std::optional<GUID> clsid;
  // What the user should hear about the command line (a length that was
  // rounded), for standard error.
  std::vector<std::string> notes;
};

inline constexpr OptionRule kRenderOptions[] = {
    {"--output", 'o', true, "needs a file name, or - for standard output"},
    {"--null", 0, false, nullptr},
    {"--seconds", 's', true, "needs a length"},
    {"--realtime", 0, false, nullptr},
    {"--module", 0, true, "needs a module file"},
    {"--clsid", 0, true, "needs a class identifier"},
    {"--quiet", 'q', false, nullptr},
    {"--keep-partial", 0, false, nullptr},
    {"--in-place", 0, false, nullptr},
    {"--progress", 0, false, nullptr},
    {"--no-progress", 0, false, nullptr},
};

Result<RenderOptions> ParseRenderOptions(const std::vector<std::string>& args);
int RunRender(const RenderOptions& options);
std::string RenderUsage();

}  // namespace tacitune::host
