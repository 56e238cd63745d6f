// A save that fails part-way in a live process, for each way the file system
// can refuse it: the call reports the failure with the error that names it,
// the old file stays byte for byte, and no temporary file is left behind.
//
// Each case runs in a child process of its own: the file-size limit and the
// mounts (a small or read-only tmpfs, a file that is a mount point) must not
// reach the test process. Mounts need a mount namespace of the child's own;
// where the machine grants none, those cases are reported as skipped.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {
namespace {

constexpr const char* kKey = "CLSID\\{0E0E0E0E-7777-2222-3333-444455556666}";
constexpr auto kChildLimit = std::chrono::seconds(30);
constexpr int kSkipped = 3;

LONG SetState(HKEY key, const std::string& state) {
  return RegSetValueExA(key, "State", 0, REG_SZ, reinterpret_cast<const BYTE*>(state.c_str()),
                        static_cast<DWORD>(state.size() + 1));
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Gives the calling process mounts of its own, as root or through a user
// namespace; false where neither is allowed.
bool EnterPrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

int TemporaryFilesIn(const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) ++count;
  }
  return count;
}

struct Case {
  const char* what;
  bool on_own_tmpfs;  // the store's directory is a small tmpfs of the child's
  LONG expected;
  // Runs in the child once the old file is saved; "" or what went wrong.
  std::function<std::string(const std::string& dir, const std::string& path, const std::string& old)> prepare;
};

// The child's part: saves an old state, breaks the file system as the case
// says, tries a new state and checks the outcome. Returns "" or the faults.
std::string RunCase(const Case& c, const std::string& dir) {
  if (c.on_own_tmpfs && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0) {
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  const std::string path = dir + "/registry.reg";
  if (TacitunePlatformSetRegistryFilePath(path.c_str()) != ERROR_SUCCESS) return "cannot point the registry at " + path;
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_CLASSES_ROOT, kKey, &key) != ERROR_SUCCESS) return "cannot create the key";
  std::vector<BYTE> bulk(64 * 1024, 0x5A);
  if (RegSetValueExA(key, "Bulk", 0, REG_BINARY, bulk.data(), static_cast<DWORD>(bulk.size())) != ERROR_SUCCESS ||
      SetState(key, "old") != ERROR_SUCCESS) {
    return "cannot save the old state";
  }
  const std::string old = RegistrySandbox::ReadPath(path);
  if (std::string problem = c.prepare(dir, path, old); !problem.empty()) return "preparing: " + problem;

  std::string faults;
  const LONG result = SetState(key, "new");
  if (result != c.expected) {
    faults += "the save answered " + std::to_string(result) + ", not " + std::to_string(c.expected) + "; ";
  }
  if (RegistrySandbox::ReadPath(path) != old) faults += "the old file changed; ";
  if (int left = TemporaryFilesIn(dir)) faults += std::to_string(left) + " temporary file(s) left; ";
  if (ReadText(HKEY_CLASSES_ROOT, kKey, "State") != "old") faults += "the old state no longer reads back; ";
  RegCloseKey(key);
  return faults;
}

// Runs `c` in a child; returns its report, or kSkipped's note in `skipped`.
std::string RunInChild(const Case& c, const std::string& dir, bool* skipped) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(report[0]);
    int status = 0;
    std::string text;
    if (c.on_own_tmpfs && !EnterPrivateMounts()) {
      text = "no mount namespace here";
      status = kSkipped;
    } else {
      text = RunCase(c, dir);
      status = text.empty() ? 0 : 1;
    }
    ssize_t ignored = ::write(report[1], text.data(), text.size());
    (void)ignored;
    ::_exit(status);
  }
  ::close(report[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  bool ended = false;
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{report[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    ended = n == 0 || (n < 0 && errno != EINTR);
  }
  ::close(report[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended) return "the child did not end within the limit: " + text;
  if (!WIFEXITED(status)) return "the child died by signal " + std::to_string(WTERMSIG(status));
  *skipped = WEXITSTATUS(status) == kSkipped;
  if (WEXITSTATUS(status) != 0 && !*skipped && text.empty()) return "the child failed without a report";
  return *skipped ? std::string() : text;
}

TEST(RegistryFailedSaveTest, ASaveThatFailsPartWayReportsItKeepsTheOldFileAndLeavesNoTemporary) {
  RegistrySandbox sandbox;
  const Case cases[] = {
      {"file-size limit with SIGXFSZ ignored", false, ERROR_CANTWRITE,
       [](const std::string&, const std::string&, const std::string& old) -> std::string {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit half{old.size() / 2, old.size() / 2};
         return ::setrlimit(RLIMIT_FSIZE, &half) == 0 ? "" : "setrlimit failed";
       }},
      {"full file system", true, ERROR_DISK_FULL,
       [](const std::string& dir, const std::string&, const std::string&) -> std::string {
         const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         if (fd < 0) return "no filler";
         std::vector<char> block(4096, 'f');
         while (::write(fd, block.data(), block.size()) > 0) {
         }
         const int error = errno;
         ::close(fd);
         return error == ENOSPC ? "" : std::string("filling ended with ") + std::strerror(error);
       }},
      {"file system remounted read-only", true, ERROR_ACCESS_DENIED,
       [](const std::string& dir, const std::string&, const std::string&) -> std::string {
         return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? ""
                                                                                             : std::strerror(errno);
       }},
      {"the file is a mount point, so the rename is refused", true, ERROR_CANTWRITE,
       [](const std::string&, const std::string& path, const std::string&) -> std::string {
         return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 ? "" : std::strerror(errno);
       }},
  };
  std::vector<std::string> skipped;
  int index = 0;
  for (const Case& c : cases) {
    const std::string dir = sandbox.dir() + "/case" + std::to_string(index++);
    std::filesystem::create_directories(dir);
    bool was_skipped = false;
    EXPECT_EQ(RunInChild(c, dir, &was_skipped), "") << c.what;
    if (was_skipped) skipped.emplace_back(c.what);
  }
  if (!skipped.empty()) {
    std::string names;
    for (const std::string& name : skipped) names += "; " + name;
    GTEST_SKIP() << "no mount namespace on this machine, not run" << names;
  }
}

}  // namespace
}  // namespace tacitune::testing
