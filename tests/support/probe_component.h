// Test doubles for the component model: a ComponentBase with one interface
// sub-object (IPersist) that records its destruction, and an aggregating
// outer unknown that records what reaches it.
#pragma once

#include <atomic>

#include "com/component.h"
#include "platform/platform.h"

namespace tacitune::testing {

inline constexpr CLSID kProbeClassId{0x7e57c1a5, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

class ProbeComponent : public ComponentBase {
 public:
  // Destructions of every ProbeComponent so far.
  static std::atomic<int>& Destructions() {
    static std::atomic<int> count{0};
    return count;
  }

  explicit ProbeComponent(IUnknown* outer) : ComponentBase(outer), persist_(this) {}
  ~ProbeComponent() override {
    // A pair of references taken and dropped during destruction must not
    // destroy the object a second time.
    InnerAddRef();
    InnerRelease();
    Destructions().fetch_add(1);
  }

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IPersist) return HandOutInterface(&persist_, ppv);
    return ComponentBase::InnerQueryInterface(riid, ppv);
  }

  IPersist* Persist() { return &persist_; }

 private:
  class PersistFace final : public IPersist {
   public:
    explicit PersistFace(ProbeComponent* owner) : owner_(owner) {}
    TACITUNE_FORWARD_UNKNOWN_TO_OUTER
    HRESULT TT_STDCALL GetClassID(CLSID* clsid) override {
      if (!clsid) return E_POINTER;
      *clsid = kProbeClassId;
      return S_OK;
    }

   private:
    IUnknown* OuterUnknown() const { return owner_->OuterUnknown(); }
    ProbeComponent* owner_;
  };

  PersistFace persist_;
};

// An aggregating object's unknown. It answers every query with itself and
// counts the calls that reach it; it is never destroyed through Release.
// Its count is written by hand on purpose: a plain number the tests read,
// on an object that breaks the identity rule to see what reaches it.
class RecordingOuter final : public IUnknown {
 public:
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    last_query = riid;
    if (!ppv) return E_POINTER;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG TT_STDCALL AddRef() override { return static_cast<ULONG>(++references); }
  ULONG TT_STDCALL Release() override { return static_cast<ULONG>(--references); }

  int queries = 0;
  IID last_query = GUID_NULL;
  int references = 0;
};

}  // namespace tacitune::testing
