// The runner's promises: a check's outcome and calls come back from its
// child; a child that hangs is killed at its bound and named with the call
// it hung in; one that dies by a signal or exits early is a failure that
// says so, with the calls it made.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/public/host.h"
#include "tools/check/check_runner.h"

namespace tacitune::host::check {
namespace {

class CheckRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "check-runner-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    settings_.scratch_directory = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(settings_.scratch_directory); }

  ChildReport Run(const std::function<Outcome(Probe&)>& body, unsigned bound_ms = 5000) {
    return RunInChild(body, target_, bound_ms, settings_);
  }

  Target target_{"/nonexistent/module.so", {}, {}};
  RunSettings settings_;
};

TEST_F(CheckRunner, BringsBackTheOutcomeTheCallsAndTheNotesInOrder) {
  const ChildReport report = Run([](Probe& probe) {
    probe.Do("first()", [] { return S_OK; });
    probe.Note("between %d and %d", 1, 2);
    probe.Do("second()", [] { return static_cast<HRESULT>(E_NOINTERFACE); });
    return Failed("want\tit", "saw\nit");
  });
  EXPECT_EQ(report.outcome.status, Status::kFail);
  // Tabs and line breaks inside a text cannot break the record.
  EXPECT_EQ(report.outcome.expected, "want it");
  EXPECT_EQ(report.outcome.seen, "saw it");
  EXPECT_EQ(report.trace,
            (std::vector<std::string>{"first() -> S_OK", "note: between 1 and 2", "second() -> E_NOINTERFACE"}));
  EXPECT_EQ(report.notes, std::vector<std::string>{"between 1 and 2"});
}

TEST_F(CheckRunner, EndsEveryWayAChildCanGoWrongInAFailureThatSaysHow) {
  struct Case {
    const char* name;
    std::function<Outcome(Probe&)> body;
    const char* seen_part;
  };
  const Case cases[] = {
      {"hang",
       [](Probe& probe) {
         probe.Do("Stop()", [] {
           for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
           return S_OK;
         });
         return Pass();
       },
       "still running after"},
      {"signal",
       [](Probe& probe) {
         probe.Do("Stop()", [] {
           ::raise(SIGKILL);
           return S_OK;
         });
         return Pass();
       },
       "killed by signal 9"},
      {"early exit",
       [](Probe& probe) {
         probe.Do("Stop()", [] {
           ::_exit(3);
           return S_OK;
         });
         return Pass();
       },
       "exited with status 3 before a result"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const ChildReport report = Run(c.body, 300);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(report.outcome.status, Status::kFail) << c.name;
    EXPECT_NE(report.outcome.seen.find(c.seen_part), std::string::npos) << c.name << ": " << report.outcome.seen;
    // The call it was inside is named, and ends the trace as unanswered.
    EXPECT_NE(report.outcome.seen.find("inside Stop()"), std::string::npos) << c.name << ": " << report.outcome.seen;
    ASSERT_FALSE(report.trace.empty()) << c.name;
    EXPECT_EQ(report.trace.back(), "Stop() -> (did not return)") << c.name;
    // The bound holds, scaled as the build scales it, with room to spare.
    EXPECT_LT(took, std::chrono::milliseconds(static_cast<long>(300 * settings_.timeout_scale) + 3000)) << c.name;
  }
}

// The registry file the platform uses in this process.
std::string PlatformRegistryFile() {
  char path[4096] = "";
  const DWORD length = TacitunePlatformRegistryFilePath(path, sizeof path);
  return length != 0 && length < sizeof path ? std::string(path, length) : std::string();
}

TEST_F(CheckRunner, GivesEachChildARegistryFileOfItsOwnAndRemovesIt) {
  const std::string parents = PlatformRegistryFile();
  const ChildReport report = Run([](Probe& probe) {
    const std::string file = PlatformRegistryFile();
    probe.Note("%s", file.c_str());
    // As a registration would leave it.
    if (std::FILE* made = file.empty() ? nullptr : std::fopen(file.c_str(), "w")) std::fclose(made);
    return Pass();
  });
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].rfind(settings_.scratch_directory + "/", 0), 0u) << report.notes[0];
  EXPECT_FALSE(std::filesystem::exists(report.notes[0]));
  const ChildReport second = Run([](Probe& probe) {
    probe.Note("%s", PlatformRegistryFile().c_str());
    return Pass();
  });
  ASSERT_EQ(second.notes.size(), 1u);
  EXPECT_NE(second.notes[0], report.notes[0]);
  EXPECT_EQ(PlatformRegistryFile(), parents) << "the parent's registry is its own";
}

}  // namespace
}  // namespace tacitune::host::check
