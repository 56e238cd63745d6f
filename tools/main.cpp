// The `tacitune` command-line host: registers, lists, inspects and renders
// the Tacitune filter on the Linux platform library. The commands are the
// rows of kCommands (commands.cpp); this runs the one asked for.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/help_command.h"
#include "tools/registry_reader.h"
#include "tools/signal_policy.h"
#include "tools/text.h"

namespace {

using namespace tacitune::host;

// Flushes standard output; false when something written to it was lost.
bool StdoutWritten(int* error) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  *error = errno;
  return flushed && !std::ferror(stdout);
}

// The command with the registry file settled, the signals set and COM
// initialised, which, as on Windows, creating objects needs.
int RunWithCom(const CommandRun& command) {
  std::vector<std::string> notes = command.notes;
  for (std::string& note : SettleRegistryFile()) notes.push_back(std::move(note));
  if (!command.quiet) {
    for (const std::string& note : notes) PrintText(stderr, "tacitune: note: %s\n", note.c_str());
  }
  IgnoreWriteSignals();
  const HRESULT init = CoInitialize(nullptr);
  if (FAILED(init)) {
    PrintText(stderr, "tacitune: cannot initialise COM: 0x%08X\n", static_cast<unsigned>(init));
    return kExitFailure;
  }
  const int code = command.run();
  CoUninitialize();
  return code;
}

// A lost standard output fails a command whose output is its result; for
// one whose output only reports what it did, it is a warning.
int CheckStdout(const CommandRow& command, int code) {
  int error = 0;
  if (StdoutWritten(&error)) return code;
  const char* why = error != 0 ? std::strerror(error) : "write error";
  if (command.output_is_result) {
    PrintText(stderr, "tacitune: cannot write to standard output: %s\n", why);
    return code == kExitOk ? kExitFailure : code;
  }
  // What was done is done; only its report was lost.
  PrintText(stderr, "tacitune: warning: the report on standard output was lost: %s\n", why);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // Nothing asked: the overview, on standard error since it is no result.
    std::fputs(UsageText().c_str(), stderr);
    return kExitUsage;
  }
  tacitune::Result<CommandRun> parsed = ParseCommandLine(args);
  if (!parsed) {
    // The line quotes what was typed, which may hold anything.
    PrintText(stderr, "tacitune: %s\n", parsed.Error().message.c_str());
    return kExitUsage;
  }
  const CommandRun& command = *parsed;
  const int code = command.command->uses_com ? RunWithCom(command) : command.run();
  return CheckStdout(*command.command, code);
}
