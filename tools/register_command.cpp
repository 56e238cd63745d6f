#include "tools/register_command.h"

#include <cstdint>
#include <cstdio>

#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/filter_source.h"
#include "tools/hresult_names.h"
#include "tools/registry_reader.h"
#include "tools/silence_client.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

std::string RegistrationUsage(bool reg) {
  return std::string("usage: tacitune ") + (reg ? "register" : "unregister") + " [MODULE]\n\n" +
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

const char* EntryName(bool do_register) { return do_register ? "DllRegisterServer" : "DllUnregisterServer"; }

// The entry point's failure, with the registry file's refusal when the
// platform gave one.
void ReportFailure(bool do_register, const client::ModuleClient& module, HRESULT hr) {
  // Taken first: the platform keeps the refusal of its last registry call.
  const std::string refusal = platform::RegistryRefusal();
  PrintText(stderr, "tacitune: %s of %s failed: %s\n", EntryName(do_register), module.Path().c_str(),
            DescribeHresult(hr).c_str());
  const auto bits = static_cast<std::uint32_t>(hr);
  if (!refusal.empty() && (bits >> 16 & 0x1FFFu) == FACILITY_WIN32) {
    PrintText(stderr, "tacitune: %s\n", RegistryFailure(static_cast<LONG>(bits & 0xFFFFu), refusal).c_str());
  } else {
    PrintText(stderr, "tacitune: registry file: %s\n", RegistryFileForDisplay().c_str());
  }
}

// What was done, and what a client now finds for the Tacitune class.
void ReportDone(bool do_register, const client::ModuleClient& module, HRESULT hr) {
  PrintText(stdout, "%s %s\n", do_register ? "Registered" : "Unregistered", module.Path().c_str());
  PrintText(stdout, "  %s returned %s\n", EntryName(do_register), DescribeHresult(hr).c_str());
  PrintText(stdout, "  registry file: %s\n", RegistryFileForDisplay().c_str());
  const ClassKeys keys = ReadClassKeys(kSilenceFilterClsid);
  if (keys.server) {
    PrintText(stdout, "  class %s \"%s\" is served by %s (threading model %s)\n", GuidText(kSilenceFilterClsid).c_str(),
              keys.name.value_or("").c_str(), keys.server->c_str(), keys.threading_model.value_or("none").c_str());
  } else {
    PrintText(stdout, "  class %s is not registered\n", GuidText(kSilenceFilterClsid).c_str());
  }
}

}  // namespace

Result<RegistrationOptions> ParseRegistrationOptions(const std::vector<std::string>& args) {
  const std::string& command = args[0];
  Result<ReadArgs> read = ReadOptions(args, {});
  if (!read) return read.TakeError();
  for (size_t i = 0; i < read->words.size(); ++i) {
    if (i == 1 || read->words[i].empty()) return Unexpected(command, read->words[i]);
  }
  RegistrationOptions options;
  options.do_register = command == "register";
  if (!read->words.empty()) options.module = read->words[0];
  return options;
}

std::string RegisterUsage() { return RegistrationUsage(true); }
std::string UnregisterUsage() { return RegistrationUsage(false); }

int RunRegistration(const RegistrationOptions& options) {
  const std::string path = options.module.empty() ? ModuleBesideTool() : options.module;
  Result<std::unique_ptr<client::ModuleClient>> loaded = LoadModuleFile(path);
  if (!loaded) {
    PrintText(stderr, "tacitune: %s\n", loaded.Error().message.c_str());
    return kExitFailure;
  }
  client::ModuleClient& module = **loaded;
  const HRESULT hr = options.do_register ? module.RegisterServer() : module.UnregisterServer();
  if (FAILED(hr)) {
    ReportFailure(options.do_register, module, hr);
    return kExitFailure;
  }
  ReportDone(options.do_register, module, hr);
  return kExitOk;
}

}  // namespace tacitune::host
