// ClassObject: the class factory that DllGetClassObject hands out for one
// row of a class table.
//
// It is not a ComponentBase and cannot be aggregated. Each object counts in
// the module's live-object count from construction to destruction. Its
// reference count starts at 0; whoever makes it takes the first reference.
//
// Threads: any thread may call it. No lock is involved: the reference count,
// the live-object count and the server lock count change atomically.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "registration/class_table.h"

namespace tacitune {

class ClassObject final : public IClassFactory {
 public:
  // `entry` must outlive the object (class tables are static).
  explicit ClassObject(const ClassEntry* entry);
  ClassObject(const ClassObject&) = delete;
  ClassObject& operator=(const ClassObject&) = delete;

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;
  ULONG TT_STDCALL AddRef() override;
  ULONG TT_STDCALL Release() override;
  HRESULT TT_STDCALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT TT_STDCALL LockServer(BOOL lock) override;

  const ClassEntry* Entry() const { return entry_; }

 private:
  // Only Release destroys it.
  ~ClassObject();

  const ClassEntry* entry_;
  std::atomic<LONG> ref_count_{0};
};

}  // namespace tacitune
