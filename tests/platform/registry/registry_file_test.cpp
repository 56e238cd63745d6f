// The registry file as the store finds it: what kind of file it is, where a
// link leads, how large it is and how large a save would make it. Each is
// checked before the file is opened for reading and before anything is made
// beside it, and a refusal names the file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {
namespace {

constexpr std::size_t kFileLimit = std::size_t{16} << 20;  // the documented limit, 16 MiB
constexpr auto kCallLimit = std::chrono::seconds(10);
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// Every path below `dir`, relative to it, sorted: what a call may have made.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    paths.push_back(entry.path().lexically_relative(dir).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Runs `call` on a thread of its own and waits a bounded time. A call that
// blocks (in the open of a FIFO) is reported through `*blocked` and then
// released by opening the FIFO's other end, so the test ends either way.
LONG BoundedCall(const std::function<LONG()>& call, const std::string& fifo, bool* blocked) {
  std::packaged_task<LONG()> task(call);
  std::future<LONG> result = task.get_future();
  std::thread thread(std::move(task));
  *blocked = result.wait_for(kCallLimit) != std::future_status::ready;
  if (*blocked && !fifo.empty()) {
    // A writer that comes and goes: the blocked reader sees end of file.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  if (result.wait_for(kCallLimit) != std::future_status::ready) {
    thread.detach();  // still stuck: the test has failed already
    return -1;
  }
  thread.join();
  return result.get();
}

void WriteTo(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // the socket's file stays
  return bound;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  RegistrySandbox sandbox_;
};

// Each kind of file that is not a regular file, and each path that can only
// name a directory: a read and a change are refused at once (neither waits
// for a FIFO's writer, and a change takes no lock a waiting writer would
// hold), the refusal names the file, and nothing is made anywhere.
TEST_F(RegistryFileTest, AFileThatIsNotRegularIsRefusedWithoutBlockingOrMakingAnything) {
  const std::string dir = sandbox_.dir();
  struct Case {
    const char* what;
    std::string path;            // the registry file to use
    std::function<bool()> make;  // makes what the path names
    std::string fifo;            // a FIFO the calls might block on
    const char* named_as;        // in the refusal
  };
  const Case cases[] = {
      {"a FIFO", dir + "/fifo.reg", [&] { return ::mkfifo((dir + "/fifo.reg").c_str(), 0644) == 0; }, dir + "/fifo.reg",
       "a FIFO"},
      {"a link to a FIFO", dir + "/link-to-fifo.reg",
       [&] {
         return ::mkfifo((dir + "/target.fifo").c_str(), 0644) == 0 &&
                ::symlink("target.fifo", (dir + "/link-to-fifo.reg").c_str()) == 0;
       },
       dir + "/target.fifo", "a FIFO"},
      {"a directory", dir + "/directory.reg", [&] { return std::filesystem::create_directory(dir + "/directory.reg"); },
       "", "a directory"},
      {"a socket", dir + "/socket.reg", [&] { return MakeSocket(dir + "/socket.reg"); }, "", "a socket"},
      {"a character device", "/dev/null", [] { return true; }, "", "a character device"},
      {"a path ending in /", dir + "/absent/", [] { return true; }, "", "names a directory"},
      {"a directory named with /", dir + "/present/",
       [&] { return std::filesystem::create_directory(dir + "/present"); }, "", "names a directory"},
      {"a path ending in /.", dir + "/absent-too/.", [] { return true; }, "", "names a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make()) << std::strerror(errno);
    RegistrySandbox::UsePath(c.path);
    const std::vector<std::string> before = Tree(dir);

    bool blocked = false;
    HKEY key = nullptr;
    EXPECT_EQ(
        BoundedCall([&] { return RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key); }, c.fifo, &blocked),
        ERROR_CANTREAD);
    EXPECT_FALSE(blocked) << "a read waited on the file";
    std::string refusal = platform::RegistryRefusal();
    EXPECT_NE(refusal.find(c.path), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.named_as), std::string::npos) << refusal;

    EXPECT_EQ(BoundedCall([&] { return RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{New}", &key); }, c.fifo, &blocked),
              ERROR_CANTREAD);
    EXPECT_FALSE(blocked) << "a change waited on the file, holding the lock every other writer needs";
    refusal = platform::RegistryRefusal();
    EXPECT_NE(refusal.find(c.path), std::string::npos) << refusal;

    EXPECT_EQ(Tree(dir), before) << "something was made beside the file";
    if (c.path == "/dev/null") {
      const bool made = std::filesystem::exists("/dev/null.lock");
      EXPECT_FALSE(made) << "a lock file was made beside the device";
      if (made) std::filesystem::remove("/dev/null.lock");
    }
    if (!c.fifo.empty()) {
      struct stat st {};
      EXPECT_TRUE(::lstat(c.fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    }
  }
  RegistrySandbox::UsePath(sandbox_.path());
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "After", REG_SZ, "x", 0), ERROR_SUCCESS) << "the store works again";
}

// A registry file that is a link, absolute or relative, directly or through
// another link, or dangling: a save writes the link's target (through the
// target's own directory, where its lock and temporary file go), the link
// stays as it was, and what was in the target stays too.
TEST_F(RegistryFileTest, ASaveThroughALinkWritesTheLinksTarget) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link (relative to links/) -> what it holds
    std::string target;                                      // relative to real/
    bool target_exists;
  };
  const Case cases[] = {
      {"an absolute link", {{"registry.reg", "ABSOLUTE"}}, "registry.reg", true},
      {"a relative link", {{"registry.reg", "../real/registry.reg"}}, "registry.reg", true},
      {"a link to a link",
       {{"registry.reg", "middle.reg"}, {"middle.reg", "../real/registry.reg"}},
       "registry.reg",
       true},
      {"a dangling link", {{"registry.reg", "../real/made.reg"}}, "made.reg", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = sandbox_.dir() + "/case" + std::to_string(round++);
    const std::string links = base + "/links";
    const std::string real = base + "/real";
    std::filesystem::create_directories(links);
    std::filesystem::create_directories(real);
    const std::string target = real + "/" + c.target;
    if (c.target_exists) {
      WriteTo(target, kHeader + "[HKEY_CLASSES_ROOT\\Existing]\n@=\"kept\"\n");
    }
    for (const auto& [link, holds] : c.links) {
      ASSERT_EQ(::symlink((holds == "ABSOLUTE" ? target : holds).c_str(), (links + "/" + link).c_str()), 0);
    }
    const std::vector<std::string> links_before = Tree(links);
    RegistrySandbox::UsePath(links + "/registry.reg");

    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{Linked}", REG_SZ, "through the link", 0), ERROR_SUCCESS);
    EXPECT_EQ(Tree(links), links_before) << "the links changed, or a file was made beside them";
    for (const auto& [link, holds] : c.links) {
      struct stat st {};
      EXPECT_TRUE(::lstat((links + "/" + link).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << link;
    }
    const std::string text = RegistrySandbox::ReadPath(target);
    EXPECT_NE(text.find("[" + FileKey("CLSID\\{Linked}") + "]\n@=\"through the link\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Existing") != std::string::npos, c.target_exists) << text;
    EXPECT_EQ(Tree(real), (std::vector<std::string>{c.target, c.target + ".lock"}));
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "CLSID\\{Linked}", nullptr), "through the link");
  }
}

// Links that lead round in a circle name no file: refused, nothing made.
TEST_F(RegistryFileTest, LinksInACircleAreRefusedAndNothingIsMade) {
  const std::string dir = sandbox_.dir();
  ASSERT_EQ(::symlink("b.reg", (dir + "/a.reg").c_str()), 0);
  ASSERT_EQ(::symlink("a.reg", (dir + "/b.reg").c_str()), 0);
  RegistrySandbox::UsePath(dir + "/a.reg");
  const std::vector<std::string> before = Tree(dir);
  HKEY key = nullptr;
  EXPECT_NE(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Circle}", &key), ERROR_SUCCESS);
  EXPECT_NE(platform::RegistryRefusal().find(dir + "/a.reg"), std::string::npos) << platform::RegistryRefusal();
  EXPECT_EQ(Tree(dir), before);
  // Not left for the sandbox's clean-up, which follows links.
  std::filesystem::remove(dir + "/a.reg");
  std::filesystem::remove(dir + "/b.reg");
}

// A file up to the limit is read; one byte more is refused, by reads and
// changes alike, with the file's path and the limit, and the file is kept.
TEST_F(RegistryFileTest, AFileBeyondTheSizeLimitIsRefusedWithItsPathAndTheLimit) {
  std::string text = kHeader + "[HKEY_CLASSES_ROOT\\Kept]\n;";
  text.resize(kFileLimit, 'x');
  sandbox_.WriteFile(text);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Kept")) << "a file of exactly the limit";
  EXPECT_EQ(platform::RegistryRefusal(), "");

  text += 'x';
  sandbox_.WriteFile(text);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Kept", 0, KEY_READ, &key), ERROR_CANTREAD);
  const std::string refusal = platform::RegistryRefusal();
  EXPECT_NE(refusal.find(sandbox_.path()), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("16 MiB"), std::string::npos) << refusal;
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "New", &key), ERROR_CANTREAD);
  EXPECT_EQ(sandbox_.ReadFile().size(), kFileLimit + 1);
}

// A change whose file would be larger than the limit is refused before
// anything is written, whether one value is too large or a hand-written
// file's deep keys, each spelt in full in its own section, would multiply
// its size.
TEST_F(RegistryFileTest, AChangeThatWouldGrowTheFileBeyondTheLimitIsRefusedAndTheFileKept) {
  struct Case {
    const char* what;
    std::string file;
    std::function<LONG()> change;
  };
  std::string deep = "HKEY_CLASSES_ROOT";
  for (int level = 1; level < 512; ++level) deep += "\\" + std::string(250, 'a') + std::to_string(level % 10000);
  const std::vector<BYTE> large(kFileLimit / 3 + 1, 0xab);  // as hex, three characters a byte
  const Case cases[] = {
      {"a value too large", kHeader + "[HKEY_CLASSES_ROOT\\Kept]\n",
       [&] {
         HKEY key = nullptr;
         LONG error = RegCreateKeyA(HKEY_CLASSES_ROOT, "Kept", &key);
         if (error == ERROR_SUCCESS) {
           error = RegSetValueExA(key, "Large", 0, REG_BINARY, large.data(), static_cast<DWORD>(large.size()));
           RegCloseKey(key);
         }
         return error;
       }},
      {"512 levels of long names in one section", kHeader + "[HKEY_CLASSES_ROOT\\Kept]\n\n[" + deep + "]\n",
       [] { return RegSetValueA(HKEY_CLASSES_ROOT, "Other", REG_SZ, "x", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox_.WriteFile(c.file);
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Kept")) << "the file is readable";
    EXPECT_EQ(c.change(), ERROR_CANTWRITE);
    const std::string refusal = platform::RegistryRefusal();
    EXPECT_NE(refusal.find(sandbox_.path()), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("16 MiB"), std::string::npos) << refusal;
    EXPECT_EQ(sandbox_.ReadFile(), c.file);
    EXPECT_EQ(Tree(sandbox_.dir()), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
  }
}

// A name longer than the platform allows, written into the file by hand, is
// refused when the file is read: the refusal gives the file, the line and
// the name's length, and the file is left as it was.
TEST_F(RegistryFileTest, ANameOverItsLimitInTheFileIsRefusedWithItsLine) {
  struct Case {
    const char* what;
    std::string body;  // lines 3 and on
    const char* line;
    const char* length;
  };
  const Case cases[] = {
      {"a child key name of 256 characters",
       "[HKEY_CLASSES_ROOT\\CLSID\\{X}]\n@=\"x\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\{X}\\" + std::string(256, 'n') + "]\n",
       "line 6", "256"},
      {"a value name of 16,384 characters",
       "[HKEY_CLASSES_ROOT\\CLSID\\{X}]\n\"" + std::string(16384, 'v') + "\"=\"x\"\n", "line 4", "16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = kHeader + c.body;
    sandbox_.WriteFile(file);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_BADDB);
    const std::string refusal = platform::RegistryRefusal();
    for (const std::string& part : {sandbox_.path(), std::string(c.line), std::string(c.length)}) {
      EXPECT_NE(refusal.find(part), std::string::npos) << refusal;
    }
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{New}", &key), ERROR_BADDB);
    EXPECT_EQ(sandbox_.ReadFile(), file);
  }
}

}  // namespace
}  // namespace tacitune::testing
