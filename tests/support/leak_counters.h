// The process's leak counters in one record: task-memory blocks, kernel
// handles and registry keys outstanding, and the module's live objects. Taken before a piece
// of work and compared once everything it made is released. No GoogleTest
// here, so the fuzz targets share it.
#pragma once

#include "com/component.h"
#include "platform/linux/public/test_hooks.h"

namespace tacitune::testing {

struct LeakCounters {
  LONG task_blocks;
  LONG handles;
  LONG live_objects;
  LONG registry_keys;

  static LeakCounters Now() {
    return {TacitunePlatformTaskBlocksOutstanding(), TacitunePlatformHandlesOutstanding(), LiveObjectCount(),
            TacitunePlatformRegistryKeysOpen()};
  }
};

}  // namespace tacitune::testing
