// The gate that the platform tests' in-process server
// (tests/platform/activation_server.h) passes at a few places: armed for one
// place, it holds the first call that arrives there until the test opens it,
// so a test can line up a race with the server's code, the dynamic loader's
// lock or the platform's own locks. A test executable that uses it is built
// with its symbols exported, so that the server finds the gate by name.
#pragma once

namespace tacitune::testing {

// Holds the server's next call at `where` from construction on; Open() lets
// it go on. The destructor opens the gate and waits (at most 30 s) until no
// call is held. One at a time.
class HeldServer {
 public:
  explicit HeldServer(const char* where);
  ~HeldServer();
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  // True once a call is held at the gate; false after 30 s without one.
  bool WaitUntilHeld();
  void Open();
  // Whether the held call gave up waiting (30 s) before the gate opened.
  bool TimedOut();
};

}  // namespace tacitune::testing
