// Owned: sole ownership of a platform resource that is given back by one
// call (a registry key, a kernel handle, a task-memory block, a name on the
// heap: OwnedName in com/wide_string.h), released on every path out of the
// owner's scope.
//
//   Owned<RegistryKeyClose> key;
//   if (RegCreateKeyA(parent, name, key.Put()) != ERROR_SUCCESS) return ...;
//
// The close policy names the resource type, the empty value and the call
// that gives it back. Move-only; not thread-safe (one owner guards it).
#pragma once

#include "platform/functions.h"

namespace tacitune {

template <typename Policy>
class Owned {
 public:
  using Resource = typename Policy::Resource;

  Owned() = default;
  explicit Owned(Resource resource) : resource_(resource) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : resource_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~Owned() { Reset(); }

  // Gives back the current resource (if any) and takes `resource`.
  void Reset(Resource resource = Policy::kEmpty) {
    Resource old = resource_;
    resource_ = resource;
    if (old != Policy::kEmpty) Policy::Close(old);
  }
  // Gives back the current resource and returns the slot, for a call that
  // hands one out through an out parameter.
  Resource* Put() {
    Reset();
    return &resource_;
  }
  // Hands the resource to the caller, who then gives it back.
  [[nodiscard]] Resource Release() {
    Resource resource = resource_;
    resource_ = Policy::kEmpty;
    return resource;
  }

  Resource Get() const { return resource_; }
  explicit operator bool() const { return resource_ != Policy::kEmpty; }

 private:
  Resource resource_ = Policy::kEmpty;
};

// The close policies of the platform's resources.
struct RegistryKeyClose {
  using Resource = HKEY;
  static constexpr HKEY kEmpty = nullptr;
  static void Close(HKEY key) { RegCloseKey(key); }
};

struct HandleClose {
  using Resource = HANDLE;
  static constexpr HANDLE kEmpty = nullptr;
  static void Close(HANDLE handle) { CloseHandle(handle); }
};

template <typename T>
struct TaskMemoryFree {
  using Resource = T*;
  static constexpr T* kEmpty = nullptr;
  static void Close(T* block) { CoTaskMemFree(block); }
};

using OwnedKey = Owned<RegistryKeyClose>;
using OwnedHandle = Owned<HandleClose>;
template <typename T>
using OwnedTaskMemory = Owned<TaskMemoryFree<T>>;

}  // namespace tacitune
