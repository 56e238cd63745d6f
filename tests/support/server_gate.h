// The gate that the platform tests' in-process server
// (tests/platform/com/activation_server.h) passes at a few places: armed for one
// place, it holds the first call that arrives there until the test opens it,
// so a test can line up a race with the server's code, the dynamic loader's
// lock or the platform's own locks. A test executable that uses it is built
// with its symbols exported, so that the server finds the gate by name.
#pragma once

#include <thread>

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

// A dlopen of the server at `path` on a thread of its own, held at `where`
// in the server's load-time constructor: while it is held, that thread
// holds the dynamic loader's lock. The destructor lets the load finish,
// closes the library again and joins the thread.
class LoadHeldInConstructor {
 public:
  LoadHeldInConstructor(const char* path, const char* where);
  ~LoadHeldInConstructor();
  LoadHeldInConstructor(const LoadHeldInConstructor&) = delete;
  LoadHeldInConstructor& operator=(const LoadHeldInConstructor&) = delete;

  // Whether the load reached the constructor (false after 30 s).
  bool held() const { return held_; }

 private:
  HeldServer gate_;
  std::thread loading_;
  bool held_ = false;
};

}  // namespace tacitune::testing
