// A process killed (SIGKILL) at a random moment while it saves the registry
// over and over leaves the file as one of the two states it alternates
// between, whole, never torn; the next process reads it and changes it, and
// its save removes the temporary files the killed saves abandoned. A writer
// cut off in the middle of its write shows the same for certain.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {
namespace {

// Kills wanted; where a kill costs much (under the sanitizers a fork and a
// parse of the file take long), fewer will do once kEnoughTime has passed.
constexpr int kMinKills = 60;
constexpr int kFewestKills = 15;
constexpr auto kEnoughTime = std::chrono::seconds(8);
// Past this the kills are not landing where they should; the test says so
// rather than running into its timeout.
constexpr auto kTimeLimit = std::chrono::seconds(30);
constexpr const char* kKey = "CLSID\\{0E0E0E0E-1111-2222-3333-444455556666}";

LONG SetState(HKEY key, const std::string& state) {
  return RegSetValueExA(key, "State", 0, REG_SZ, reinterpret_cast<const BYTE*>(state.c_str()),
                        static_cast<DWORD>(state.size() + 1));
}

std::optional<std::string> StateNow() { return ReadText(HKEY_CLASSES_ROOT, kKey, "State"); }

int TemporaryFilesIn(const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) ++count;
  }
  return count;
}

TEST(RegistryKilledSaveTest, AKillDuringASaveLeavesTheOldFileOrTheNewOne) {
  RegistrySandbox sandbox;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kKey, &key), ERROR_SUCCESS);
  // A large value makes each save take long enough for kills to land inside.
  std::vector<BYTE> bulk(64 * 1024);
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(RegSetValueExA(key, "Bulk", 0, REG_BINARY, bulk.data(), static_cast<DWORD>(bulk.size())), ERROR_SUCCESS);

  const std::string state_a = "A";
  const std::string state_b(300, 'B');
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(SetState(key, state_a), ERROR_SUCCESS);
  const std::string text_a = sandbox.ReadFile();
  ASSERT_EQ(SetState(key, state_b), ERROR_SUCCESS);
  const std::string text_b = sandbox.ReadFile();
  ASSERT_NE(text_a, text_b);
  // Kills spread over a few saves' time, so they land before, inside and
  // between saves, whatever this machine's speed.
  const auto save_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count() / 2;

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long long> delay_us(0, 3 * save_us + 1000);
  int ended_a = 0, ended_b = 0, kills = 0, inside_a_save = 0;
  const auto started = std::chrono::steady_clock::now();
  auto enough_kills = [&] {
    return kills >= kMinKills || (kills >= kFewestKills && std::chrono::steady_clock::now() - started >= kEnoughTime);
  };
  // Until both states have been seen and enough kills were made. How
  // many landed inside a save (leaving a temporary file until the next one)
  // depends on the build: under the sanitizers parsing and formatting slow
  // down far more than writing, so the kill below makes sure of one.
  while (!enough_kills() || ended_a == 0 || ended_b == 0) {
    ASSERT_LT(std::chrono::steady_clock::now() - started, kTimeLimit)
        << kills << " kills, ended in a: " << ended_a << ", in b: " << ended_b << ", inside a save: " << inside_a_save;
    ++kills;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (bool a = true;; a = !a) {
        if (SetState(key, a ? state_a : state_b) != ERROR_SUCCESS) ::_exit(1);
        // A process can take long to get going after fork (under the
        // sanitizers most of all): the delay counts from its first save.
        if (ready[1] >= 0) {
          const char byte = 1;
          if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
          ::close(ready[1]);
          ready[1] = -1;
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // End of file instead when the writer failed; the status check says so.
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Killed, not failed: a save that failed would have ended the loop.
    ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << kills << ": the writer stopped on its own";

    const std::string text = sandbox.ReadFile();
    ASSERT_TRUE(text == text_a || text == text_b) << "kill " << kills << ": torn file of " << text.size() << " bytes";
    const auto state = StateNow();
    ASSERT_TRUE(state.has_value()) << "kill " << kills;
    EXPECT_EQ(*state, text == text_a ? state_a : state_b);
    (text == text_a ? ended_a : ended_b) += 1;
    if (TemporaryFilesIn(sandbox.dir()) > 0) ++inside_a_save;
  }
  RecordProperty("kills", kills);
  RecordProperty("ended_in_state_a", ended_a);
  RecordProperty("ended_in_state_b", ended_b);
  RecordProperty("kills_inside_a_save", inside_a_save);

  // The survivor still writes: the lock died with its holder. Its save
  // clears away whatever the killed saves left behind.
  ASSERT_EQ(SetState(key, "after"), ERROR_SUCCESS);
  EXPECT_EQ(StateNow(), "after");
  EXPECT_EQ(TemporaryFilesIn(sandbox.dir()), 0);
  RegCloseKey(key);
}

// A writer killed for certain in the middle of writing its new file: a
// file-size limit below the file's size ends it with SIGXFSZ part-way
// through the write.
TEST(RegistryKilledSaveTest, AKillInTheMiddleOfTheWriteLeavesTheOldFileAndTheNextSaveTidiesUp) {
  RegistrySandbox sandbox;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kKey, &key), ERROR_SUCCESS);
  std::vector<BYTE> bulk(64 * 1024, 0x5A);
  ASSERT_EQ(RegSetValueExA(key, "Bulk", 0, REG_BINARY, bulk.data(), static_cast<DWORD>(bulk.size())), ERROR_SUCCESS);
  ASSERT_EQ(SetState(key, "old"), ERROR_SUCCESS);
  const std::string before = sandbox.ReadFile();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    const rlimit half{before.size() / 2, before.size() / 2};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &half) != 0) ::_exit(2);
    SetState(key, "new");
    ::_exit(1);  // the save was not cut short
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_EQ(sandbox.ReadFile(), before);
  EXPECT_EQ(StateNow(), "old");
  EXPECT_EQ(TemporaryFilesIn(sandbox.dir()), 1) << "the cut-off file is left behind";
  ASSERT_EQ(SetState(key, "after"), ERROR_SUCCESS);
  EXPECT_EQ(StateNow(), "after");
  EXPECT_EQ(TemporaryFilesIn(sandbox.dir()), 0);
  RegCloseKey(key);
}

}  // namespace
}  // namespace tacitune::testing
