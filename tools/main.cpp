// The `tacitune` command-line host: registers, lists, inspects and renders
// the Tacitune filter on the Linux platform library.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "tools/command_line.h"
#include "tools/commands.h"

#ifndef TACITUNE_VERSION
#define TACITUNE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace tacitune::host;
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = ParseCommandLine(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "tacitune: %s\n\n%s", usage->message.c_str(), UsageText());
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  switch (options.command) {
    case Command::kHelp:
      std::fputs(UsageText(), stdout);
      return kExitOk;
    case Command::kVersion:
      std::printf("tacitune %s\n", TACITUNE_VERSION);
      return kExitOk;
    default:
      break;
  }
  IgnoreWriteSignals();
  // Every command creates objects through COM, which, as on Windows, needs
  // the thread initialised; balanced below.
  const HRESULT init = CoInitialize(nullptr);
  if (FAILED(init)) {
    std::fprintf(stderr, "tacitune: cannot initialise COM: 0x%08X\n", static_cast<unsigned>(init));
    return kExitFailure;
  }
  int code = kExitFailure;
  switch (options.command) {
    case Command::kRegister:
      code = RunRegistration(options, true);
      break;
    case Command::kUnregister:
      code = RunRegistration(options, false);
      break;
    case Command::kList:
      code = RunList(options);
      break;
    case Command::kInspect:
      code = RunInspect(options);
      break;
    case Command::kRender:
      code = RunRender(options);
      break;
    default:
      break;
  }
  CoUninitialize();
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "tacitune: cannot write to standard output\n");
    if (code == kExitOk) code = kExitFailure;
  }
  return code;
}
