// ClassObject: the class factory that DllGetClassObject hands out for one
// row of a class table.
//
// A ComImplements: not a ComponentBase, not aggregatable. Each object counts
// in the module's live-object count from construction to destruction. Like
// every object of the module its reference count starts at 0; Create takes
// the first reference, for the caller.
//
// Threads: any thread may call it. No lock is involved: the reference count,
// the live-object count and the server lock count change atomically.
#pragma once

#include "com/live_object.h"
#include "kit/com_implements.h"
#include "platform/platform.h"
#include "registration/class_table.h"

namespace tacitune {

class ClassObject final : public ComImplements<ClassObject, IClassFactory> {
 public:
  // A new class object for `entry`, which must outlive it (class tables are
  // static), in *out with one reference. E_OUTOFMEMORY, *out null, when it
  // cannot be allocated.
  static HRESULT Create(const ClassEntry& entry, IClassFactory** out);

  HRESULT TT_STDCALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT TT_STDCALL LockServer(BOOL lock) override;

 private:
  explicit ClassObject(const ClassEntry* entry) : entry_(entry) {}
  // Only Release destroys it.
  ~ClassObject() override = default;

  LiveObject live_;
  const ClassEntry* entry_;
};

}  // namespace tacitune
