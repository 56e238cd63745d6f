// A process of its own for the registry path's tests: the platform reads the
// environment once, when it is loaded, so what that read gives can only be
// seen in a process started with the environment in question. It runs its
// arguments as steps, in order, and prints one line for each:
//
//   path               path=<the registry file's path>
//   setenv NAME VALUE  setenv=0 (changes this process's environment)
//   chdir DIR          chdir=0 or the errno value
//   set PATH           set=<the result of setting the path>
//   reset              reset=0
//   write              write=<RegSetValueA's result on HKEY_CLASSES_ROOT\Probe>
//   read               read=<Probe's text>, or read!<the error that stopped it>
//
// One thread only, so its own setenv races nothing.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/public/host.h"
#include "platform/platform.h"

namespace {

bool Is(const char* argument, const char* step) { return std::strcmp(argument, step) == 0; }

// Runs the step at argv[*at] and moves past its arguments. False for a step
// it does not know, or one whose arguments are missing.
bool RunStep(int argc, char** argv, int* at) {
  const char* step = argv[(*at)++];
  const int left = argc - *at;
  if (Is(step, "path")) {
    std::printf("path=%s\n", tacitune::platform::RegistryFilePath().c_str());
  } else if (Is(step, "setenv") && left >= 2) {
    std::printf("setenv=%d\n", ::setenv(argv[*at], argv[*at + 1], 1));
    *at += 2;
  } else if (Is(step, "chdir") && left >= 1) {
    std::printf("chdir=%d\n", ::chdir(argv[(*at)++]) == 0 ? 0 : errno);
  } else if (Is(step, "set") && left >= 1) {
    std::printf("set=%ld\n", static_cast<long>(TacitunePlatformSetRegistryFilePath(argv[(*at)++])));
  } else if (Is(step, "reset")) {
    TacitunePlatformResetRegistryFilePath();
    std::printf("reset=0\n");
  } else if (Is(step, "write")) {
    std::printf("write=%ld\n", static_cast<long>(RegSetValueA(HKEY_CLASSES_ROOT, "Probe", REG_SZ, "probe", 0)));
  } else if (Is(step, "read")) {
    char text[256] = {};
    DWORD size = sizeof text - 1;
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(HKEY_CLASSES_ROOT, "Probe", 0, KEY_READ, &key);
    if (result == ERROR_SUCCESS) {
      result = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
      RegCloseKey(key);
    }
    if (result == ERROR_SUCCESS) {
      std::printf("read=%s\n", text);
    } else {
      std::printf("read!%ld\n", static_cast<long>(result));
    }
  } else {
    std::fprintf(stderr, "registry_path_probe: unknown step or missing argument: %s\n", step);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int at = 1; at < argc;) {
    if (!RunStep(argc, argv, &at)) return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
