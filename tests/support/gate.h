// Gate: a flag that test threads wait on with a bounded wait, for holding a
// worker inside a peer's call until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tacitune::testing {

class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // True once the gate is open, false after `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace tacitune::testing
