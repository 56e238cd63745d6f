// ComImplements: IUnknown written once, for an object that implements one or
// more interfaces and is never aggregated: a class object, an enumerator, a
// host's pin or clock, a test double, a platform object.
//
//   class PinList final : public ComImplements<PinList, IEnumPins> { ... };
//   class SinkPin : public ComImplements<SinkPin, IPin, IMemInputPin> { ... };
//
//   RefPtr<PinList> list = MakeCom<PinList>(args...);  // count 1, or empty
//   if (!list) return E_OUTOFMEMORY;
//
// QueryInterface answers IUnknown (always through the first interface, so
// the object has one identity), each listed interface and every interface
// each one derives from (InterfaceId<I>::Base), taking one reference; it
// answers E_NOINTERFACE with *ppv null otherwise, and E_POINTER for a null
// ppv. A class answering more overrides QueryInterface and calls this one
// last.
//
// The count is kit/ref_count.h's: it starts at 0, whoever creates the
// object takes the first reference (MakeCom does), AddRef and Release
// answer the new count, and when Release takes it to 0 it is set to 1
// before the object is destroyed, so references a destructor takes and
// drops in pairs (a member releasing a peer that calls back) cannot destroy
// it twice.
// Destruction is through the virtual destructor, which comes after the
// interfaces' slots and so changes none of them.
//
// Threads: any. No lock is involved.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "kit/ref_count.h"
#include "kit/ref_ptr.h"
#include "platform/interface_ids.h"

namespace tacitune {

template <typename Derived, typename First, typename... Rest>
class ComImplements : public First, public Rest... {
 public:
  ComImplements(const ComImplements&) = delete;
  ComImplements& operator=(const ComImplements&) = delete;

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* face = Face<First>(riid);
    ((face = face ? face : Face<Rest>(riid)), ...);
    if (!face) return E_NOINTERFACE;
    *ppv = face;
    AddRef();
    return S_OK;
  }
  ULONG TT_STDCALL AddRef() override { return static_cast<ULONG>(count_.Add()); }
  ULONG TT_STDCALL Release() override {
    const LONG now = count_.Drop();
    if (now == 0) OnLastRelease();
    return static_cast<ULONG>(now);
  }

  // The object's identity, without a new reference.
  IUnknown* Identity() { return static_cast<First*>(this); }

  // The current count, for balance checks in tests and diagnostics; another
  // thread may change it at once.
  LONG CurrentCount() const { return count_.Current(); }

 protected:
  ComImplements() = default;
  virtual ~ComImplements() = default;

  // What the last Release does: destroys the object. A class whose object
  // outlives its last reference (an allocator whose samples are still out)
  // overrides it, and destroys the object itself later.
  virtual void OnLastRelease() { delete this; }

 private:
  // The sub-object of `Interface` (or of the interface in its chain that
  // `riid` names), or null.
  template <typename Interface, typename Link = Interface>
  void* Face(REFIID riid) {
    if constexpr (std::is_void_v<Link>) {
      return nullptr;
    } else {
      if (riid == InterfaceId<Link>::kId) return static_cast<Link*>(static_cast<Interface*>(this));
      return Face<Interface, typename InterfaceId<Link>::Base>(riid);
    }
  }

  RefCount count_;
};

// A new T holding its first reference, or empty when memory runs out (T's
// constructor must not fail otherwise; a T that can fails in a static
// Create of its own).
template <typename T, typename... Args>
RefPtr<T> MakeCom(Args&&... args) {
  RefPtr<T> object;
  object.Copy(new (std::nothrow) T(std::forward<Args>(args)...));
  return object;
}

}  // namespace tacitune
