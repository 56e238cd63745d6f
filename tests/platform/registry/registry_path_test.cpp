// Which file the registry uses: the one the environment names when the
// platform is loaded, read that once (seen in processes started with the
// environment in question), and the one a host sets through the platform's
// call: refused for its form alone, holding from the next call on, and
// safe to set and ask while other threads use the registry.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tests/support/bounded.h"
#include "tests/support/fault_injection.h"
#include "tests/support/polling.h"
#include "tests/support/registry_sandbox.h"

extern char** environ;

namespace tacitune::testing {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(20);
constexpr std::size_t kLongestPath = PATH_MAX - 1;  // the documented limit, 4095 bytes
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// What a probe process printed, one line a step, and how it ended.
struct ProbeRun {
  std::vector<std::string> lines;
  std::string fault;  // "" when it ran to the end and exited with 0
};

// This process's environment without the variables that name the registry
// file, with `extra` ("NAME=VALUE") added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (name != "TACITUNE_REGISTRY" && name != "XDG_DATA_HOME" && name != "HOME") variables.push_back(variable);
  }
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

// Starts the probe with `environment` and `steps` and collects its lines;
// one that runs past kProbeLimit is killed and reported.
ProbeRun RunProbe(const std::vector<std::string>& environment, const std::vector<std::string>& steps) {
  ProbeRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {{}, "no pipe"};
  std::vector<std::string> arguments = {REGISTRY_PATH_PROBE};
  arguments.insert(arguments.end(), steps.begin(), steps.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, REGISTRY_PATH_PROBE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {{}, std::string("cannot start the probe: ") + std::strerror(spawned)};
  }
  std::string text;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{out[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    ended = n == 0 || (n < 0 && errno != EINTR);
  }
  ::close(out[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  if (!ended) {
    run.fault = "the probe did not end within " + std::to_string(kProbeLimit.count()) + " s";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.fault = "the probe failed, status " + std::to_string(status);
  }
  return run;
}

void WriteTo(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The environment at load: each variable in its order of precedence, the
// ones passed over, and none at all. Where a file can be named, a change
// makes its directories and the file, and reads it back.
TEST(RegistryPathTest, TheEnvironmentAtLoadNamesTheFileAndAChangeMakesItsDirectories) {
  RegistrySandbox sandbox;  // only its directory: the probes have their own processes
  const std::string dir = sandbox.dir();
  struct Case {
    const char* what;
    std::vector<std::string> variables;
    std::string expected;  // the path, "" for none
  };
  const Case cases[] = {
      {"TACITUNE_REGISTRY first",
       {"TACITUNE_REGISTRY=" + dir + "/explicit/own.reg", "XDG_DATA_HOME=" + dir + "/data", "HOME=" + dir + "/home"},
       dir + "/explicit/own.reg"},
      {"then an absolute XDG_DATA_HOME",
       {"XDG_DATA_HOME=" + dir + "/data", "HOME=" + dir + "/home"},
       dir + "/data/tacitune/registry.reg"},
      {"an empty TACITUNE_REGISTRY and a relative XDG_DATA_HOME are passed over",
       {"TACITUNE_REGISTRY=", "XDG_DATA_HOME=relative/ignored", "HOME=" + dir + "/home"},
       dir + "/home/.local/share/tacitune/registry.reg"},
      {"nothing to form a path from", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProbeRun run = RunProbe(EnvironmentWith(c.variables), {"path", "write", "read"});
    EXPECT_EQ(run.fault, "");
    if (c.expected.empty()) {
      // Nowhere to keep anything: nothing can be written, nothing is there.
      EXPECT_EQ(run.lines, (std::vector<std::string>{"path=", "write=5", "read!2"}));
    } else {
      EXPECT_EQ(run.lines, (std::vector<std::string>{"path=" + c.expected, "write=0", "read=probe"}));
      EXPECT_TRUE(std::filesystem::is_regular_file(c.expected));
    }
  }
}

// A relative TACITUNE_REGISTRY is kept as given: each call resolves it
// against the working directory of the moment.
TEST(RegistryPathTest, ARelativePathFromTheEnvironmentIsResolvedAtEachCall) {
  RegistrySandbox sandbox;
  const std::string one = sandbox.dir() + "/one";
  const std::string two = sandbox.dir() + "/two";
  std::filesystem::create_directories(one);
  std::filesystem::create_directories(two);
  const ProbeRun run = RunProbe(EnvironmentWith({"TACITUNE_REGISTRY=rel/own.reg"}),
                                {"path", "chdir", one, "write", "chdir", two, "read", "write", "read"});
  EXPECT_EQ(run.fault, "");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"path=rel/own.reg", "chdir=0", "write=0", "chdir=0", "read!2",
                                                 "write=0", "read=probe"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(one + "/rel/own.reg"));
  EXPECT_TRUE(std::filesystem::is_regular_file(two + "/rel/own.reg"));
}

// The environment is read when the platform is loaded and never again; a
// path set through the call outranks it until it is reset.
TEST(RegistryPathTest, TheEnvironmentIsReadOnceAndASetPathHoldsUntilReset) {
  RegistrySandbox sandbox;
  const std::string first = sandbox.dir() + "/first.reg";
  const std::string second = sandbox.dir() + "/second.reg";
  const std::string third = sandbox.dir() + "/third.reg";
  const ProbeRun run = RunProbe(EnvironmentWith({"TACITUNE_REGISTRY=" + first}),
                                {"path", "setenv", "TACITUNE_REGISTRY", second, "path", "write", "set", third, "path",
                                 "read", "write", "reset", "path", "read"});
  EXPECT_EQ(run.fault, "");
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"path=" + first, "setenv=0", "path=" + first, "write=0", "set=0", "path=" + third,
                                      "read!2", "write=0", "reset=0", "path=" + first, "read=probe"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(first));
  EXPECT_FALSE(std::filesystem::exists(second)) << "the store read the environment again";
  EXPECT_TRUE(std::filesystem::is_regular_file(third));
}

// Each path refused for its form: the result says which rule, the refusal
// names it, and the path in use stays, file and all.
TEST(RegistryPathTest, APathOfTheWrongFormIsRefusedAndThePathInUseKept) {
  RegistrySandbox sandbox;
  const std::string dir = sandbox.dir();
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Kept", REG_SZ, "in use", 0), ERROR_SUCCESS);
  const std::string too_long(kLongestPath + 1, 'a');
  // The same without its NUL, in a block of exactly that size: a walk past
  // the limit reads outside it (AddressSanitizer says so).
  const std::unique_ptr<char[]> unterminated(new char[kLongestPath + 1]);
  std::memset(unterminated.get(), 'a', kLongestPath + 1);
  const std::string invalid[] = {"\xFF.reg", dir + "/cut\xC3", dir + "/\xED\xA0\x80.reg", dir + "/\xC0\xAF.reg",
                                 dir + "/\xF4\x90\x80\x80.reg"};
  struct Case {
    const char* what;
    const char* path;
    LONG expected;
    const char* said;  // in the refusal
  };
  const Case cases[] = {
      {"null", nullptr, ERROR_INVALID_PARAMETER, "null"},
      {"empty", "", ERROR_INVALID_PARAMETER, "empty"},
      {"4096 bytes", too_long.c_str(), ERROR_FILENAME_EXCED_RANGE, "limit of 4095 bytes"},
      {"4096 bytes and no NUL", unterminated.get(), ERROR_FILENAME_EXCED_RANGE, "limit of 4095 bytes"},
      {"a byte that starts nothing", invalid[0].c_str(), ERROR_NO_UNICODE_TRANSLATION, "byte 0 of 5"},
      {"a cut sequence", invalid[1].c_str(), ERROR_NO_UNICODE_TRANSLATION, "not UTF-8"},
      {"a surrogate", invalid[2].c_str(), ERROR_NO_UNICODE_TRANSLATION, "not UTF-8"},
      {"an overlong form", invalid[3].c_str(), ERROR_NO_UNICODE_TRANSLATION, "not UTF-8"},
      {"beyond U+10FFFF", invalid[4].c_str(), ERROR_NO_UNICODE_TRANSLATION, "not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TacitunePlatformSetRegistryFilePath(c.path), c.expected);
    const std::string refusal = platform::RegistryRefusal();
    EXPECT_NE(refusal.find(c.said), std::string::npos) << refusal;
    EXPECT_EQ(platform::RegistryFilePath(), sandbox.path());
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Kept", nullptr), "in use");
  }
  // Its copy cannot be allocated: refused, and kept.
  {
    ScopedNothrowNewFailure failure(1);
    EXPECT_EQ(TacitunePlatformSetRegistryFilePath((dir + "/other.reg").c_str()), ERROR_NOT_ENOUGH_MEMORY);
  }
  EXPECT_NE(platform::RegistryRefusal().find("memory"), std::string::npos) << platform::RegistryRefusal();
  EXPECT_EQ(platform::RegistryFilePath(), sandbox.path());

  // The edges that pass: the longest path, and text of every sequence
  // length. A passed path clears the refusal.
  const std::string longest = "/" + std::string(kLongestPath - 1, 'a');
  EXPECT_EQ(TacitunePlatformSetRegistryFilePath(longest.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegistryFilePath(), longest);
  EXPECT_EQ(platform::RegistryRefusal(), "");
  const std::string named = dir + "/d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x8E\xB5.reg";
  ASSERT_EQ(TacitunePlatformSetRegistryFilePath(named.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Named", REG_SZ, "there", 0), ERROR_SUCCESS);
  EXPECT_NE(RegistrySandbox::ReadPath(named).find("there"), std::string::npos);
}

// A new path holds from the next call: reads, changes and open keys (which
// name a path from the hive) all go to the new file, and back again.
TEST(RegistryPathTest, ANewPathHoldsFromTheNextCall) {
  RegistrySandbox sandbox;
  const std::string a = sandbox.dir() + "/a.reg";
  const std::string b = sandbox.dir() + "/b.reg";
  WriteTo(a, kHeader + "[HKEY_CLASSES_ROOT\\Which]\n@=\"a\"\n");
  WriteTo(b, kHeader + "[HKEY_CLASSES_ROOT\\Which]\n@=\"b\"\n");

  RegistrySandbox::UsePath(a);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Which", nullptr), "a");
  HKEY which = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Which", 0, KEY_ALL_ACCESS, &which), ERROR_SUCCESS);

  RegistrySandbox::UsePath(b);
  EXPECT_EQ(platform::RegistryFilePath(), b);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Which", nullptr), "b");
  EXPECT_EQ(ReadText(which, nullptr, nullptr), "b") << "an open key still read the old file";
  ASSERT_EQ(RegSetValueA(which, "Written", REG_SZ, "into b", 0), ERROR_SUCCESS);

  RegistrySandbox::UsePath(a);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Which", nullptr), "a");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Which\\Written"));
  EXPECT_EQ(RegistrySandbox::ReadPath(a).find("Written"), std::string::npos);
  EXPECT_NE(RegistrySandbox::ReadPath(b).find("into b"), std::string::npos);
  EXPECT_EQ(RegCloseKey(which), ERROR_SUCCESS);
}

// Whether this process has a flock waiting on the file `inode` right now.
bool FlockWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(file) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A change that waits for another holder of the file's lock (another
// process, here another open of the lock file) keeps the store busy, but
// asking and setting the path do not wait for it; the change then ends on
// the file it started with.
TEST(RegistryPathTest, TheHostCallsDoNotWaitForAChangeAndTheChangeEndsOnItsFile) {
  RegistrySandbox sandbox;
  const std::string b = sandbox.dir() + "/b.reg";
  const std::string lock_path = sandbox.path() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0) << std::strerror(errno);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(lock, &st), 0);

  auto change =
      std::async(std::launch::async, [] { return RegSetValueA(HKEY_CLASSES_ROOT, "Blocked", REG_SZ, "written", 0); });
  const bool waiting = EventuallyTrue([&] { return FlockWaitsOn(st.st_ino); });
  EXPECT_TRUE(waiting) << "the change never waited for the lock";
  if (waiting) {
    const auto limit = std::chrono::seconds(5);
    EXPECT_EQ(WithinBound("asking the path", limit, [] { return platform::RegistryFilePath(); }), sandbox.path());
    EXPECT_EQ(WithinBound("setting the path", limit, [&] { return TacitunePlatformSetRegistryFilePath(b.c_str()); }),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::RegistryFilePath(), b);
  }
  ::close(lock);
  AwaitOrEnd(change, std::chrono::steady_clock::now() + std::chrono::seconds(20), "the change did not end");
  EXPECT_EQ(change.get(), ERROR_SUCCESS);
  EXPECT_NE(sandbox.ReadFile().find("written"), std::string::npos) << "the change did not end on its own file";
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Blocked")) << "a call after the set read the old file";
}

// Readers of the path and of the registry, a writer, and a thread that sets
// the path back and forth: every read sees one whole path and one file's
// contents, every call succeeds, and (under ThreadSanitizer) nothing races.
TEST(RegistryPathTest, ReadersAWriterAndASetterShareThePathSafely) {
  RegistrySandbox sandbox;
  const std::string paths[] = {sandbox.dir() + "/a.reg", sandbox.dir() + "/b.reg"};
  WriteTo(paths[0], kHeader + "[HKEY_CLASSES_ROOT\\Which]\n@=\"a\"\n");
  WriteTo(paths[1], kHeader + "[HKEY_CLASSES_ROOT\\Which]\n@=\"b\"\n");
  RegistrySandbox::UsePath(paths[0]);
  constexpr int kRounds = 200;
  constexpr int kReaders = 3;
  const auto is_either = [&](const std::string& path) { return path == paths[0] || path == paths[1]; };

  std::vector<std::future<std::string>> threads;
  threads.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string& next = paths[(i + 1) % 2];
      if (TacitunePlatformSetRegistryFilePath(next.c_str()) != ERROR_SUCCESS) return "setting " + next + " failed";
    }
    return std::string();
  }));
  for (int r = 0; r < kReaders; ++r) {
    threads.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < kRounds; ++i) {
        if (const std::string path = platform::RegistryFilePath(); !is_either(path)) return "the path read " + path;
        char buffer[PATH_MAX];
        const DWORD length = TacitunePlatformRegistryFilePath(buffer, sizeof buffer);
        if (length >= sizeof buffer || !is_either(std::string(buffer, length))) return std::string("a torn copy");
        const std::optional<std::string> which = ReadText(HKEY_CLASSES_ROOT, "Which", nullptr);
        if (which != "a" && which != "b") return "the registry read " + which.value_or("nothing");
      }
      return std::string();
    }));
  }
  threads.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds / 4; ++i) {
      const LONG result = RegSetValueA(HKEY_CLASSES_ROOT, "Writes", REG_SZ, "w", 0);
      if (result != ERROR_SUCCESS) return "a change failed with " + std::to_string(result);
    }
    return std::string();
  }));
  AwaitEvery(threads, std::chrono::seconds(45), "thread");
  for (std::future<std::string>& thread : threads) EXPECT_EQ(thread.get(), "");
  for (const char* name : {"a", "b"}) {
    RegistrySandbox::UsePath(sandbox.dir() + "/" + name + ".reg");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Which", nullptr), name) << "the file was damaged";
  }
}

}  // namespace
}  // namespace tacitune::testing
