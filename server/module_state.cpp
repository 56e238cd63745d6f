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
    server_locks.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace tacitune
