// The built-in rows of the platform class table.
#include "platform/linux/com/platform_classes.h"

#include "platform/linux/dshow/filter_mapper.h"
#include "platform/linux/dshow/memory_allocator.h"

namespace tacitune::platform {

const std::vector<PlatformClassRow>& BuiltInPlatformClasses() {
  // One row per DirectShow runtime class this library serves, e.g.
  // {CLSID_MemoryAllocator, &MemoryAllocator::Create}. Each runtime object adds
  // its own row next to its implementation's header include.
  static const std::vector<PlatformClassRow> rows = {
      {CLSID_FilterMapper, &CreateFilterMapper},
      {CLSID_FilterMapper2, &CreateFilterMapper},
      {CLSID_MemoryAllocator, &MemoryAllocator::Create},
  };
  return rows;
}

}  // namespace tacitune::platform
