// Owned: sole ownership of a resource that is given back by one call,
// released on every path out of the owner's scope.
//
//   Owned<RegistryKeyClose> key;
//   if (RegCreateKeyA(parent, name, key.Put()) != ERROR_SUCCESS) return ...;
//
// The close policy names the resource type, the empty value and the call
// that gives it back. Move-only; not thread-safe (one owner guards it).
//
// The policies live beside what they close: a file descriptor's in
// kit/file_descriptor.h; a registry key's, a kernel handle's and a
// task-memory block's in com/close_policies.h (they call the platform's
// functions, which the kit, below the platform library, does not declare);
// a name on the heap's in com/wide_string.h.
#pragma once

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

}  // namespace tacitune
