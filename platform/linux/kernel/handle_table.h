// HandleTable: the process's kernel handles. A handle encodes a slot index
// and the slot's generation in its low 32 bits, so a closed or made-up
// handle is recognised as invalid instead of reaching a freed object, and a
// handle truncated to 32 bits keeps working.
//
// Lookups take the table's lock shared: uncontended, that is one atomic
// operation and no system call.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/shared_mutex.h"
#include "platform/linux/kernel/kernel_object.h"

namespace tacitune::platform {

class HandleTable {
 public:
  static HandleTable& Instance();

  // Opens a handle on `object`, taking over the caller's reference. Null if
  // the table cannot grow (the reference is then released).
  HANDLE Open(KernelObject* object);
  // A new reference to the object behind `handle`, or empty if the handle
  // is not open.
  RefPtr<KernelObject> Lookup(HANDLE handle);
  // Closes `handle`, releasing its reference. False if it was not open.
  bool Close(HANDLE handle);
  LONG OpenCount();

 private:
  struct Slot {
    KernelObject* object = nullptr;
    std::uint32_t generation = 1;
  };

  bool Decode(HANDLE handle, std::size_t* index, std::uint32_t* generation) const;

  SharedMutex mutex_;
  std::vector<Slot> slots_ TT_GUARDED_BY(mutex_);
  std::vector<std::size_t> free_slots_ TT_GUARDED_BY(mutex_);
  LONG open_count_ TT_GUARDED_BY(mutex_) = 0;
};

}  // namespace tacitune::platform
