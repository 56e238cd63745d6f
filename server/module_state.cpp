#include "server/module_state.h"

#include <atomic>

namespace tacitune {
namespace {

constinit std::atomic<HMODULE> module_handle{nullptr};
constinit std::atomic<LONG> server_locks{0};

}  // namespace

HMODULE ModuleHandle() { return module_handle.load(std::memory_order_acquire); }

void KeepModuleHandle(HMODULE module) { module_handle.store(module, std::memory_order_release); }

LONG ServerLockCount() { return server_locks.load(std::memory_order_acquire); }

void ChangeServerLock(BOOL lock) {
  if (lock) {
    server_locks.fetch_add(1, std::memory_order_acq_rel);
  } else {
    // An unmatched unlock changes nothing: a count below zero would hide a
    // later client's lock from DllCanUnloadNow.
    LONG current = server_locks.load(std::memory_order_acquire);
    while (current > 0 && !server_locks.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
  }
}

}  // namespace tacitune
