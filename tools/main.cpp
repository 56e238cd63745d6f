// The `tacitune` command-line host: registers, lists, inspects and renders
// the Tacitune filter on the Linux platform library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/text.h"

#ifndef TACITUNE_VERSION
#define TACITUNE_VERSION "unknown"
#endif

namespace {

// Flushes standard output; false when something written to it was lost.
bool StdoutWritten(int* error) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  *error = errno;
  return flushed && !std::ferror(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tacitune::host;
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = ParseCommandLine(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    // The line quotes what was typed, which may hold anything.
    PrintText(stderr, "%s", UsageErrorLine(*usage).c_str());
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  int code = kExitFailure;
  // Whether standard output is the command's result (a listing, a
  // description, the help) or only a report of what it did (register,
  // unregister; render reports on standard error).
  bool output_is_result = true;
  switch (options.command) {
    case Command::kHelp:
      std::fputs(UsageText(options.help_topic).c_str(), stdout);
      code = kExitOk;
      break;
    case Command::kVersion:
      PrintText(stdout, "tacitune %s\n", TACITUNE_VERSION);
      code = kExitOk;
      break;
    default: {
      if (!options.quiet) {
        for (const std::string& note : options.notes) PrintText(stderr, "tacitune: note: %s\n", note.c_str());
      }
      IgnoreWriteSignals();
      // Every command creates objects through COM, which, as on Windows,
      // needs the thread initialised; balanced below.
      const HRESULT init = CoInitialize(nullptr);
      if (FAILED(init)) {
        PrintText(stderr, "tacitune: cannot initialise COM: 0x%08X\n", static_cast<unsigned>(init));
        return kExitFailure;
      }
      switch (options.command) {
        case Command::kRegister:
          code = RunRegistration(options, true);
          output_is_result = false;
          break;
        case Command::kUnregister:
          code = RunRegistration(options, false);
          output_is_result = false;
          break;
        case Command::kList:
          code = RunList(options);
          break;
        case Command::kInspect:
          code = RunInspect(options);
          break;
        case Command::kRender:
          code = RunRender(options);
          output_is_result = false;
          break;
        default:
          break;
      }
      CoUninitialize();
    }
  }
  int error = 0;
  if (!StdoutWritten(&error)) {
    const char* why = error != 0 ? std::strerror(error) : "write error";
    if (output_is_result) {
      PrintText(stderr, "tacitune: cannot write to standard output: %s\n", why);
      if (code == kExitOk) code = kExitFailure;
    } else {
      // What was done is done; only its report was lost.
      PrintText(stderr, "tacitune: warning: the report on standard output was lost: %s\n", why);
    }
  }
  return code;
}
