#include "com/live_object.h"

#include <atomic>

namespace tacitune {
namespace {

// Constant-initialised: the loader entry may run before static constructors.
constinit std::atomic<LONG> live_object_count{0};

}  // namespace

LONG LiveObjectCount() { return live_object_count.load(); }
void AddLiveObject() { live_object_count.fetch_add(1); }
void RemoveLiveObject() { live_object_count.fetch_sub(1); }

}  // namespace tacitune
