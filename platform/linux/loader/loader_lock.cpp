#include "platform/linux/loader/loader_lock.h"

namespace tacitune::platform {

RecursiveMutex& LoaderLock() {
  static auto* lock = new RecursiveMutex;  // never destroyed: threads end during exit
  return *lock;
}

}  // namespace tacitune::platform
