#include "tools/render_command.h"

#include <algorithm>

#include "tools/commands.h"
#include "tools/duration_text.h"
#include "tools/render_session.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

Failure RenderUsageFailure(const std::string& message) { return UsageFailure("render", "render: " + message); }

// --seconds: the length, with a note when it was rounded. The last one given
// counts, and so does only its note.
Result<void> TakeLength(const GivenOption& option, RenderOptions* options) {
  Result<Length> length = ParseDuration(option.value);
  if (!length || length->milliseconds > kMaxMilliseconds) {
    return RenderUsageFailure(option.spelled + " wants a length from 0 to 2147483.647 s (596:31:23.647), not '" +
                              option.value + "'");
  }
  options->milliseconds = length->milliseconds;
  std::erase_if(options->notes, [](const std::string& note) { return note.rfind("--seconds", 0) == 0; });
  if (length->rounded) {
    options->notes.push_back("--seconds " + option.value + " is taken as " + SecondsText(length->milliseconds) +
                             " s: lengths are whole milliseconds");
  }
  return Success();
}

// One option, given in its order.
Result<void> Take(const GivenOption& option, RenderOptions* options) {
  if (option.Is("--output")) {
    if (option.value.empty()) return MissingValue("render", option);
    options->output_path = option.value;
    options->output = option.value == "-" ? OutputKind::kRawStdout : OutputKind::kWavFile;
  } else if (option.Is("--null")) {
    options->output = OutputKind::kDiscard;
  } else if (option.Is("--seconds")) {
    return TakeLength(option, options);
  } else if (option.Is("--realtime")) {
    options->realtime = true;
  } else if (option.Is("--quiet")) {
    options->quiet = true;
  } else if (option.Is("--keep-partial")) {
    options->keep_partial = true;
  } else if (option.Is("--in-place")) {
    options->in_place = true;
  } else if (option.Is("--progress")) {
    options->progress = ProgressMode::kAlways;  // the last of the two counts
  } else if (option.Is("--no-progress")) {
    options->progress = ProgressMode::kNever;
  } else if (option.Is("--module")) {
    if (option.value.empty()) return MissingValue("render", option);
    options->module_path = option.value;
  } else if (option.Is("--clsid")) {
    options->clsid = ParseGuid(option.value);
    if (!options->clsid) {
      return RenderUsageFailure(
          "--clsid wants a class identifier such as {01234567-89AB-CDEF-0123-456789ABCDEF}, not '" + option.value +
          "'");
    }
  }
  return Success();
}

// The options that exclude each other.
Result<void> CheckCombination(const ReadArgs& read, const RenderOptions& options) {
  const auto given = [&](const char* name) {
    return std::any_of(read.options.begin(), read.options.end(), [&](const GivenOption& o) { return o.Is(name); });
  };
  if (given("--output") && given("--null")) return RenderUsageFailure("-o and --null exclude each other");
  if (options.in_place && options.output != OutputKind::kWavFile) {
    return RenderUsageFailure("--in-place writes a WAV file (-o FILE); it does not combine with -o - or --null");
  }
  if (options.keep_partial && options.output != OutputKind::kWavFile) {
    return RenderUsageFailure("--keep-partial keeps a WAV file (-o FILE); it does not combine with -o - or --null");
  }
  return Success();
}

}  // namespace

Result<RenderOptions> ParseRenderOptions(const std::vector<std::string>& args) {
  Result<ReadArgs> read = ReadOptions(args, kRenderOptions);
  if (!read) return read.TakeError();
  if (!read->words.empty()) return Unexpected("render", read->words[0]);
  RenderOptions options;
  for (const GivenOption& option : read->options) {
    if (Result<void> taken = Take(option, &options); !taken) return taken.TakeError();
  }
  if (Result<void> combined = CheckCombination(*read, options); !combined) return combined.TakeError();
  return options;
}

int RunRender(const RenderOptions& options) { return RenderSession(options).Run(); }

std::string RenderUsage() {
  return std::string(
             "usage: tacitune render [-o FILE | -o - | --null] [--seconds S] [--realtime]\n"
             "                       [--module PATH] [--clsid CLSID] [-q] [--keep-partial]\n"
             "                       [--in-place] [--progress | --no-progress]\n\n"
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
             "  --clsid CLSID      create this class instead of the silence filter (a\n"
             "                     source with one output pin that answers ISilenceLength)\n"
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

}  // namespace tacitune::host
