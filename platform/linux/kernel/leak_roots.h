// Memory the platform maps itself (PE images, thread blocks) that holds
// pointers to heap blocks: LeakSanitizer does not scan anonymous mappings,
// so such a region is registered as a root while it is mapped, or the
// blocks it points to are reported as leaks.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TACITUNE_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TACITUNE_LEAK_SANITIZER 1
#endif
#endif
#if defined(TACITUNE_LEAK_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace tacitune::platform {

// Starts (watch) or stops scanning [start, start + size) for pointers.
inline void WatchForLeakRoots(const void* start, std::size_t size, bool watch) {
#if defined(TACITUNE_LEAK_SANITIZER)
  if (watch)
    __lsan_register_root_region(start, size);
  else
    __lsan_unregister_root_region(start, size);
#else
  (void)start;
  (void)size;
  (void)watch;
#endif
}

}  // namespace tacitune::platform
