// The `tacitune` command-line host: registers, lists, inspects and renders
// the Tacitune filter on the Linux platform library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "tools/check/check_command.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/registry_reader.h"
#include "tools/text.h"

#ifndef TACITUNE_VERSION
#define TACITUNE_VERSION "unknown"
#endif
#ifndef TACITUNE_BUILD_TYPE
#define TACITUNE_BUILD_TYPE "unknown"
#endif

namespace {

// "clang 14.0.6" or "gcc 12.2.0": the compiler that built the tool.
const char* CompilerText() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "an unknown compiler";
#endif
}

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
  if (argc > 1 && std::string(argv[1]) == "check") return RunCheck(argc - 1, argv + 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = ParseCommandLine(args);
  if (args.empty()) {
    // Nothing asked: the overview, on standard error since it is no result.
    std::fputs(UsageText().c_str(), stderr);
    return kExitUsage;
  }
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
      PrintText(stdout, "%zu-bit, %s build, %s\n", sizeof(void*) * 8, TACITUNE_BUILD_TYPE, CompilerText());
      code = kExitOk;
      break;
    default: {
      std::vector<std::string> notes = options.notes;
      for (std::string& note : SettleRegistryFile()) notes.push_back(std::move(note));
      if (!options.quiet) {
        for (const std::string& note : notes) PrintText(stderr, "tacitune: note: %s\n", note.c_str());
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
