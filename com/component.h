// ComponentBase: the base of every aggregatable object of the module (filters
// and pins).
//
// Each object has an inner, non-delegating unknown that carries its identity
// and reference count, and an outer unknown to which every other interface of
// the object forwards QueryInterface, AddRef and Release (the aggregating
// object's unknown, or the inner unknown when the object is not aggregated).
//
// Lifecycle: the count is the kit's RefCount. A new object has count 0; its
// creator takes the first reference. When InnerRelease takes the count from
// 1 to 0 it destroys the object through its virtual destructor, the count
// already set to 1, so references taken and dropped in pairs during
// destruction cannot destroy it twice. It counts as a live object.
//
// Threads: any thread may call the inner and forwarded operations. No lock is
// involved; the counts change by atomic operations only.
#pragma once

#include "com/live_object.h"
#include "kit/ref_count.h"
#include "platform/platform.h"

namespace tacitune {

class ComponentBase {
 public:
  // `outer` is the aggregating object's unknown, or null. No reference is
  // held on it.
  explicit ComponentBase(IUnknown* outer);
  ComponentBase(const ComponentBase&) = delete;
  ComponentBase& operator=(const ComponentBase&) = delete;

  // Virtual operations (C++ hooks, not COM slots). A derived class's
  // InnerQueryInterface tests its own interfaces and otherwise calls its
  // base's, so every chain ends in this default (IID_IUnknown only).
  virtual HRESULT InnerQueryInterface(REFIID riid, void** ppv);
  virtual ULONG InnerAddRef();
  virtual ULONG InnerRelease();
  virtual ~ComponentBase();

  // The object's own, non-delegating IUnknown.
  IUnknown* InnerUnknown() { return &inner_; }
  // Never null after construction.
  IUnknown* OuterUnknown() const { return outer_; }

 private:
  // The COM face of the inner unknown: forwards to the Inner* operations.
  class InnerFace final : public IUnknown {
   public:
    explicit InnerFace(ComponentBase* owner) : owner_(owner) {}
    HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
      return owner_->InnerQueryInterface(riid, ppv);
    }
    ULONG TT_STDCALL AddRef() override { return owner_->InnerAddRef(); }
    ULONG TT_STDCALL Release() override { return owner_->InnerRelease(); }

   private:
    ComponentBase* owner_;
  };

  LiveObject live_;
  InnerFace inner_;
  IUnknown* outer_;
  RefCount ref_count_;
};

// Stores `face` (the inner unknown or one of the object's interface
// sub-objects) in *ppv and adds one reference through `face` itself.
// E_POINTER for a null ppv.
HRESULT HandOutInterface(IUnknown* face, void** ppv);

}  // namespace tacitune

// Defines QueryInterface, AddRef and Release of every interface sub-object of
// a ComponentBase-derived class: they forward to the outer unknown.
#define TACITUNE_FORWARD_UNKNOWN_TO_OUTER                                 \
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {   \
    return OuterUnknown()->QueryInterface(riid, ppv);                     \
  }                                                                       \
  ULONG TT_STDCALL AddRef() override { return OuterUnknown()->AddRef(); } \
  ULONG TT_STDCALL Release() override { return OuterUnknown()->Release(); }
