/*
 * Joins a test thread and a server thread through one process-wide gate. HeldServer arms it with a
 * place name; the first call whose name matches disarms it and sleeps until Open or the time
 * limit. Both sides signal one condition variable, and held tells the test when the call has
 * arrived and when it has left.
 */
#include "tests/support/server_gate.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

struct ServerGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::string armed;  // guarded by mutex; "" holds nothing
  bool open = false;  // guarded by mutex
  int held = 0;       // guarded by mutex
  bool timed_out = false;
};

ServerGate& Gate() {
  static ServerGate gate;
  return gate;
}

}  // namespace

// What the server calls (by this name, found in the executable) with the
// place it has reached.
extern "C" __attribute__((visibility("default"))) void TacituneActivationTestGate(const char* where) {
  ServerGate& gate = Gate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (gate.armed != where) return;
  // Disarmed at once, so later calls at the same place pass straight through.
  gate.armed.clear();
  ++gate.held;
  gate.changed.notify_all();
  if (!gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.open; })) gate.timed_out = true;
  --gate.held;
  gate.changed.notify_all();
}

namespace tacitune::testing {

HeldServer::HeldServer(const char* where) {
  std::lock_guard<std::mutex> lock(Gate().mutex);
  Gate().armed = where;
  Gate().open = false;
  Gate().timed_out = false;
}

HeldServer::~HeldServer() {
  // Open locks the mutex itself, so it must run before the lock below or it would deadlock.
  Open();
  std::unique_lock<std::mutex> lock(Gate().mutex);
  Gate().changed.wait_for(lock, std::chrono::seconds(30), [] { return Gate().held == 0; });
  // Still armed if no call ever came; a later one must not be held.
  Gate().armed.clear();
}

bool HeldServer::WaitUntilHeld() {
  std::unique_lock<std::mutex> lock(Gate().mutex);
  return Gate().changed.wait_for(lock, std::chrono::seconds(30), [] { return Gate().held == 1; });
}

void HeldServer::Open() {
  std::lock_guard<std::mutex> lock(Gate().mutex);
  Gate().open = true;
  Gate().changed.notify_all();
}

bool HeldServer::TimedOut() {
  std::lock_guard<std::mutex> lock(Gate().mutex);
  return Gate().timed_out;
}

LoadHeldInConstructor::LoadHeldInConstructor(const char* path, const char* where) : gate_(where) {
  // gate_ is already armed here, so the load cannot slip past. The path is captured as a pointer
  // and must outlive the load.
  loading_ = std::thread([path] {
    if (void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) dlclose(library);
  });
  held_ = gate_.WaitUntilHeld();
}

LoadHeldInConstructor::~LoadHeldInConstructor() {
  // gate_ is destroyed only after this body, so without this the join would last until the held
  // call timed out.
  gate_.Open();
  loading_.join();  // the gate holds it at most 30 s
}

}  // namespace tacitune::testing
