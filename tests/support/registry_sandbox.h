// A registry of its own for one test: a temporary directory holding the
// store's file, with the platform's registry path pointing at it while the
// sandbox lives, and small readers for checking what was written.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/public/host.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace tacitune::testing {

// Fails the test when a key opened while it lived is still open when it
// ends: a handle leaked on some path shows here, not as a silent loss.
class RegistryKeyBalance {
 public:
  RegistryKeyBalance() : open_at_start_(TacitunePlatformRegistryKeysOpen()) {}
  ~RegistryKeyBalance() {
    EXPECT_EQ(TacitunePlatformRegistryKeysOpen(), open_at_start_) << "registry keys were left open";
  }
  RegistryKeyBalance(const RegistryKeyBalance&) = delete;
  RegistryKeyBalance& operator=(const RegistryKeyBalance&) = delete;

 private:
  LONG open_at_start_;
};

// A key below HKEY_CLASSES_ROOT as this process stores it: a path from CLSID
// is in the 32-bit view, under WOW6432Node, in a 32-bit process, as on
// 64-bit Windows.
inline std::string StoredKey(const std::string& path) {
  const bool classes = path.size() >= 5 && (path.size() == 5 || path[5] == '\\') &&
                       std::equal(path.begin(), path.begin() + 5, "CLSID",
                                  [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
  return (classes && sizeof(void*) == 4 ? "WOW6432Node\\" : "") + path;
}
// The same as the file's section names it: "HKEY_CLASSES_ROOT\\...".
inline std::string FileKey(const std::string& path) { return "HKEY_CLASSES_ROOT\\" + StoredKey(path); }

// Every test with a sandbox also checks that it closed every key it opened.
// The path is set through the platform's host call, never the environment,
// which the platform reads only when it is loaded; the path in use before
// comes back at the end.
class RegistrySandbox {
 public:
  RegistrySandbox() : previous_(platform::RegistryFilePath()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tacitune-registry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ + "/registry.reg";
    UsePath(path_);
  }
  ~RegistrySandbox() {
    // A path that cannot be set again (none, or one of the environment's
    // that is not UTF-8) can only be the environment's own.
    if (previous_.empty() || TacitunePlatformSetRegistryFilePath(previous_.c_str()) != ERROR_SUCCESS) {
      TacitunePlatformResetRegistryFilePath();
    }
    // Give write permission back everywhere so the tree can be removed.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored)) {
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::remove_all(dir_, ignored);
  }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }

  // Points the registry at another file (in the sandbox or not) until the
  // next UsePath or the sandbox's end; the sandbox's own file is path().
  static void UsePath(const std::string& path) {
    const LONG result = TacitunePlatformSetRegistryFilePath(path.c_str());
    if (result != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot point the registry at " << path << ": " << result << ", " << platform::RegistryRefusal();
    }
  }

  bool FileExists() const { return std::filesystem::exists(path_); }
  std::string ReadFile() const { return ReadPath(path_); }
  static std::string ReadPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void WriteFile(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  RegistryKeyBalance keys_;  // checked last, after the test's own cleanup
  std::string previous_;
  std::string dir_;
  std::string path_;
};

// The REG_SZ text of `value` ("" for the default) under `key`, or nothing
// when the key or value is absent or not REG_SZ.
inline std::optional<std::string> ReadText(HKEY root, const char* key, const char* value) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
  char data[2048];
  DWORD size = sizeof data;
  DWORD type = 0;
  LONG error = RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(opened);
  if (error != ERROR_SUCCESS || type != REG_SZ || size == 0 || data[size - 1] != '\0') return std::nullopt;
  return std::string(data, size - 1);
}

inline bool KeyExists(HKEY root, const char* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

// Runs `body(i)` in `count` forked processes that start together (each
// waits on a pipe until all exist) and returns how many exited with status
// 0. A child still running after `limit` is killed and counts as failed.
inline int RunInProcesses(int count, const std::function<bool(int)>& body,
                          std::chrono::seconds limit = std::chrono::seconds(40)) {
  int gate[2];
  if (::pipe(gate) != 0) return 0;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0) {
      }
      ::_exit(body(i) ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // end of file opens the gate for every child at once
  int succeeded = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (pid_t pid : children) {
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      continue;
    }
    if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
  }
  return succeeded;
}

}  // namespace tacitune::testing
