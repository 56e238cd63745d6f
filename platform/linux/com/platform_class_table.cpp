// The current platform class table: the built-in rows, as changed by tests
// through the hooks. Lookups copy the create function out and call it
// without the lock, so a create function may itself create objects.
#include <cstdlib>
#include <new>

#include "kit/mutex.h"
#include "platform/linux/com/platform_classes.h"

namespace tacitune::platform {
namespace {

class PlatformClassTable {
 public:
  static PlatformClassTable& Instance() {
    static PlatformClassTable* table = new PlatformClassTable;  // never destroyed
    return *table;
  }

  PlatformClassCreate Find(REFCLSID clsid) {
    MutexLock lock(&mutex_);
    for (const auto& row : rows_) {
      if (row.clsid == clsid) return row.create;
    }
    return nullptr;
  }

  void Set(REFCLSID clsid, PlatformClassCreate create) {
    MutexLock lock(&mutex_);
    for (auto& row : rows_) {
      if (row.clsid == clsid) {
        row.create = create;
        return;
      }
    }
    rows_.push_back({clsid, create});
  }

  void Remove(REFCLSID clsid) {
    MutexLock lock(&mutex_);
    std::erase_if(rows_, [&](const PlatformClassRow& row) { return row.clsid == clsid; });
  }

  void Restore() {
    MutexLock lock(&mutex_);
    rows_ = BuiltInPlatformClasses();
  }

 private:
  PlatformClassTable() : rows_(BuiltInPlatformClasses()) {}

  Mutex mutex_;
  std::vector<PlatformClassRow> rows_ TT_GUARDED_BY(mutex_);
};

}  // namespace

PlatformClassCreate FindPlatformClass(REFCLSID clsid) { return PlatformClassTable::Instance().Find(clsid); }

}  // namespace tacitune::platform

using tacitune::platform::PlatformClassTable;

// The hooks are test-only. A table that cannot grow leaves the test
// without the class it asked for, so that ends the process rather than
// letting an exception cross the hook.
TT_PLATFORM_API void TacitunePlatformSetClass(REFCLSID clsid, PlatformClassCreate create) {
  if (create == nullptr) {
    PlatformClassTable::Instance().Remove(clsid);
    return;
  }
  try {
    PlatformClassTable::Instance().Set(clsid, create);
  } catch (...) {
    std::abort();
  }
}

TT_PLATFORM_API void TacitunePlatformRemoveClass(REFCLSID clsid) { PlatformClassTable::Instance().Remove(clsid); }

TT_PLATFORM_API void TacitunePlatformRestoreClasses() {
  try {
    PlatformClassTable::Instance().Restore();
  } catch (...) {
    std::abort();
  }
}
