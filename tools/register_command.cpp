// tacitune register / unregister [MODULE]
#include <cstdint>
#include <cstdio>

#include "client/module_client.h"
#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/hresult_names.h"
#include "tools/registry_reader.h"
#include "tools/silence_client.h"
#include "tools/text.h"

namespace tacitune::host {

// Loads the module, calls one of its two entry points, then reads the class back from the
// registry, so the closing lines show what is stored and not just what the module returned. That
// read does not change the exit code.
int RunRegistration(const Options& options, bool do_register) {
  const std::string path = options.target.empty() ? ModuleBesideTool() : options.target;
  auto loaded = client::ModuleClient::Load(path, DescribeHresult);
  if (!loaded) {
    PrintText(stderr, "tacitune: %s\n", loaded.Error().message.c_str());
    return kExitFailure;
  }
  // Held until the function returns, since the messages below still ask it for its path.
  const std::unique_ptr<client::ModuleClient> module = loaded.Take();
  const char* entry = do_register ? "DllRegisterServer" : "DllUnregisterServer";
  const HRESULT hr = do_register ? module->RegisterServer() : module->UnregisterServer();
  if (FAILED(hr)) {
    // Taken first: the platform keeps the refusal of its last registry call.
    const std::string refusal = platform::RegistryRefusal();
    PrintText(stderr, "tacitune: %s of %s failed: %s\n", entry, module->Path().c_str(), DescribeHresult(hr).c_str());
    const auto bits = static_cast<std::uint32_t>(hr);
    // An HRESULT keeps its facility in bits 16 to 28 and its code in the low 16. For 0x80070005
    // the facility is 7, FACILITY_WIN32, and the code 5, which RegistryFailure takes as a plain
    // registry result.
    if (!refusal.empty() && (bits >> 16 & 0x1FFFu) == FACILITY_WIN32) {
      PrintText(stderr, "tacitune: %s\n", RegistryFailure(static_cast<LONG>(bits & 0xFFFFu), refusal).c_str());
    } else {
      PrintText(stderr, "tacitune: registry file: %s\n", RegistryFileForDisplay().c_str());
    }
    return kExitFailure;
  }
  PrintText(stdout, "%s %s\n", do_register ? "Registered" : "Unregistered", module->Path().c_str());
  PrintText(stdout, "  %s returned %s\n", entry, DescribeHresult(hr).c_str());
  PrintText(stdout, "  registry file: %s\n", RegistryFileForDisplay().c_str());
  // What a client now finds for the Tacitune class.
  const ClassKeys keys = ReadClassKeys(kSilenceFilterClsid);
  // A missing server path is the normal outcome of unregister, so it is reported and not treated
  // as an error.
  if (keys.server) {
    PrintText(stdout, "  class %s \"%s\" is served by %s (threading model %s)\n", GuidText(kSilenceFilterClsid).c_str(),
              keys.name.value_or("").c_str(), keys.server->c_str(), keys.threading_model.value_or("none").c_str());
  } else {
    PrintText(stdout, "  class %s is not registered\n", GuidText(kSilenceFilterClsid).c_str());
  }
  return kExitOk;
}

}  // namespace tacitune::host
