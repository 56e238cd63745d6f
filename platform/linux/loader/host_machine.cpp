#include "platform/linux/loader/host_machine.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tacitune::platform {
namespace {

#if defined(__i386__)
bool RunsOnThisMachine(const pe::ImageHeaders& headers) {
  return headers.machine == pe::kMachineI386 && !headers.pe32_plus;
}
constexpr const char* kThisProcess = "this 32-bit (i386) process";
#elif defined(__x86_64__)
bool RunsOnThisMachine(const pe::ImageHeaders& headers) {
  return headers.machine == pe::kMachineAmd64 && headers.pe32_plus;
}
constexpr const char* kThisProcess = "this 64-bit (x86-64) process";
#else
bool RunsOnThisMachine(const pe::ImageHeaders&) { return false; }
constexpr const char* kThisProcess = "this process (no PE support on this processor)";
#endif

// What the image is, for the message that refuses it.
std::string ImageKind(const pe::ImageHeaders& headers) {
  const char* form = headers.pe32_plus ? "a 64-bit image (PE32+)" : "a 32-bit image (PE32)";
  switch (headers.machine) {
    case pe::kMachineI386:
      return std::string(form) + " for i386";
    case pe::kMachineAmd64:
      return std::string(form) + " for x86-64";
    default: {
      char machine[8];
      std::snprintf(machine, sizeof machine, "%04X", headers.machine);
      return std::string(form) + " for machine 0x" + machine;
    }
  }
}

}  // namespace

Result<void> CheckRunsOnThisMachine(const pe::ImageHeaders& headers) {
  if (RunsOnThisMachine(headers)) return Success();
  return Failure{ERROR_BAD_EXE_FORMAT, std::string(pe::PeErrorText(pe::PeError::kWrongMachine)) + ": " +
                                           ImageKind(headers) + " cannot run in " + kThisProcess};
}

}  // namespace tacitune::platform
